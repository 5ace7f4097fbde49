// Core operations this command needs whose library versions have not landed yet; each forwards
// to the core library once it has.
#pragma once

// Appends the text and a line end to the file, flushed and synced (VLIBCErrorLogSet).
int UpdtErrorLogSet(const char *szPath, const char *szText);
