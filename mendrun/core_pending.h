// Core operations this command needs whose library versions have not landed yet; each forwards
// to the core library once it has.
#pragma once

// Appends the text and a line end to the file, flushed and synced (VLIBCErrorLogSet).
int UpdtErrorLogSet(const char *szPath, const char *szText);

// 1 when the key of the model file reads "yes" in any case (VLIBCConfKeyIsYes).
int UpdtConfKeyIsYes(const char *szKey);

// Runs the script with "/bin/sh" from an argument vector, the child on the null device with only
// PATH in its environment, in "/" and its own session; its exit code, or -1 (VLIBCExec).
int UpdtRunShellScript(const char *szScript);
