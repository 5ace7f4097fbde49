// What a run keeps in the patch directory for a later run (the record of moves, the completion of
// the raw flash's backup) names the patch it belongs to by this fingerprint, so that what another
// patch unpacked into the same directory left does not count for this one.
#pragma once

#include <string>

// Sixteen lower-case hexadecimal digits: FNV-1a (64 bits) over the bytes of szPatchDir's "VERSION"
// and "checksum.vexa", each file's bytes closed by a marker byte. A missing file adds only its marker.
std::string UPDTPatchFingerprint(const char *szPatchDir);
