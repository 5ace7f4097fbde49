// Patch checksum lists.
//
// A directory of boot images or a system archive carries "checksum.vexa": one line per file,
// "CRC size name position+size bytesum" (CRC and size as "/usr/bin/cksum -o 3" prints them, then
// a quick check: the sum of up to four bytes read at a chosen position), optionally closed by a
// trailer "#Vexacksum <sum of sizes> <sum of position+size> <sum of byte sums>". All numbers are
// 32-bit signed; files of 2 GiB or more are outside the format. The trailer's sums wrap at 32 bits
// and are compared that way, however the writer printed them (unsigned or negative).
//
// These functions return their failure code (VLIBErrCode) as their result and record nothing.
#pragma once

#include <cstdint>

// The list's file name, inside the directory it describes.
inline constexpr char kszVexaChecksumList[] = "checksum.vexa";
// Where VEXAPatchChecksumCompare reads a reference line: the verifiers leave the reference of each
// line they check here, root's file that only root may write. They write it under a private name in
// /tmp and rename it over this one, so a name planted here can neither stop nor steer a
// verification; one that cannot be replaced (a directory) is logged once and the verification goes
// on, comparing what it wrote.
inline constexpr char kszVexaChecksumRef[] = "/tmp/cksum.tmp";
// Slot size of VEXASystemPatchFileGet's name array: names of up to 63 characters.
inline constexpr int32_t kcbVexaPatchFileSlot = 64;

// The quick check triple of the file at szPath (the link itself for a symbolic link).
// *pPosition: on input a negative value asks for a random sample, a value of zero or more is a
// stored position-plus-size field; on output the position actually read. Devices, FIFOs and empty
// files give fixed triples. 0, or 0x2700 (status), 0x3200 (stored field below the file's size),
// 0x0900 (open), 0x2600 (seek), 0x0A00 (short read), 0x3800 (a file of 2 GiB or more), 0x0D00
// (null argument).
uint32_t VEXAQuickChecksum(const char *szPath, int32_t *pPosition, int32_t *pByteSum, int32_t *pSize);

// Verifies every file named by szDir's "checksum.vexa" (and the trailer, when there is one): 0, or
// the code of the first failing line (0x3100 no directory, 0x0900 no list, 0x0A00 list unreadable,
// 0x2700, 0x8100 tool failure or reference file not created, 0x0B00 tool's line not written to
// it, quick check codes, 0x3800 mismatch, a malformed line, a name with '/' or "..", or no file
// line at all).
uint32_t VEXAPatchChecksumVerify(const char *szDir);

// 0 when the first line of "/tmp/cksum.tmp" starts with exactly the fields szCrc and szSize;
// 0x3800 when it does not, 0x0900 when the file cannot be opened or is not one to believe in /tmp
// (VLIBCFileOpenTrusted: root's regular file that only root may write, one name, not a link).
uint32_t VEXAPatchChecksumCompare(const char *szCrc, const char *szSize);

// Verifies the one file szName of szDir against its own line in szDir's "checksum.vexa" (the
// first line whose name field is exactly szName), as VEXAPatchChecksumVerify checks a line; the
// trailer is not needed. 0, a code as above, or 0x3800 when the list has no line for the file.
uint32_t VEXAPatchChecksumVerifyFile(const char *szDir, const char *szName);

// Lists the regular files of szDir other than the archive, payload, list and signature files into
// rgszPathInfo (slots of 64 bytes, cbPathInfo bytes in all), *pCount names. 0; -1 for a null
// argument, -5 when the directory cannot be opened, -7 when another name does not fit the array,
// -36 for a name of 64 characters or more.
int32_t VEXASystemPatchFileGet(const char *szDir, char (*rgszPathInfo)[kcbVexaPatchFileSlot],
                               int32_t cbPathInfo, int32_t *pCount);
