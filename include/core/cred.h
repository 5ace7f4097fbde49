// Credential switching.
//
// A root process changes its user, group and supplementary groups to those of a user given by a
// password-database record, by name, or as the owner of a file: either the effective ids only (root
// can be regained later) or real, effective and saved ids together (for good). The Reset forms first
// regain root and refuse when that is not possible.
//
// Every function answers 1 for success and 0 for failure, records nothing in the failure record and
// logs its failures at LOG_AUTH | LOG_ERR (all but a refused setresgid or setresuid). The ids are per
// process: call these in a single-threaded process or a freshly forked child.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>

// Sets the supplementary groups of the user szName (initgroups).
int CredentialsInitGroups(const char *szName, gid_t gid);

// Makes uid and gid the effective ids, group first; real and saved ids stay as they are.
int CredentialsSetEffective(uid_t uid, gid_t gid);

// Switches to the user of pPw: effective ids only when fEffectiveOnly, else all three.
int CredentialsSwitch(const struct passwd *pPw, bool fEffectiveOnly);

int CredentialsSwitchByName(const char *szName, bool fEffectiveOnly);
int CredentialsSwitchByName(const std::string &strName, bool fEffectiveOnly);

// Switches to the owner of the file at szPath (the link itself unless fFollowLinks): a file of group 1
// changes only the effective ids, any other file all three.
int CredentialsSwitchByExecutable(const char *szPath, int fFollowLinks);
int CredentialsSwitchByExecutable(const std::string &strPath, int fFollowLinks);

int ResetCredentials(const struct passwd *pPw, bool fEffectiveOnly);
int ResetCredentialsByName(const char *szName, bool fEffectiveOnly);
int ResetCredentialsByName(const std::string &strName, bool fEffectiveOnly);
int ResetCredentialsByExecutable(const char *szPath, int fFollowLinks);
int ResetCredentialsByExecutable(const std::string &strPath, int fFollowLinks);
