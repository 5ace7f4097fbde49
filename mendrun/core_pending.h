// Core operations this command needs whose library versions have not landed yet; each forwards
// to the core library once it has.
#pragma once

// Runs the script with "/bin/sh" from an argument vector, the child on the null device with only
// PATH in its environment, in "/" and its own session; its exit code, or -1 (VLIBCExec).
int UpdtRunShellScript(const char *szScript);
