// Volume path classification: the volume a path names and the mount path a deeper path lies in.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform.h"

namespace {

struct PathCase {
    std::string path;
    // 1 when the path names a volume, 0 when it does not.
    int32_t result;
    int32_t number;
    int32_t type;
};

TEST(VolumePathParse, Classifies)
{
    // After "/volume" there must be digits or nothing, followed by the end or a slash, so "1a",
    // ".snap", "-1" and " 1" are refused. "/volumeUSBx" still counts, with number 0. Numbers
    // outside int32 are refused, and the Gluster kind accepts negative numbers down to the int32
    // minimum.
    const PathCase cases[] = {
        {"/volume1", 1, 1, VOLUME_PATH_VOLUME},
        {"/volume12/share", 1, 12, VOLUME_PATH_VOLUME},
        {"/volume", 1, 0, VOLUME_PATH_VOLUME},
        {"/volume/", 1, 0, VOLUME_PATH_VOLUME},
        {"/volume1a", 0, 0, 0},
        {"/volume1.snap_2", 0, 0, 0},
        {"/volume-1", 0, 0, 0},
        {"/volume 1", 0, 0, 0},
        {"/volumeX2", 1, 2, VOLUME_PATH_VOLUMEX},
        {"/volumeX2/a", 1, 2, VOLUME_PATH_VOLUMEX},
        {"/volumeXa", 0, 0, 0},
        {"/volumeUSB3/usbshare1", 1, 3, VOLUME_PATH_USB},
        {"/volumeUSB", 1, 0, VOLUME_PATH_USB},
        {"/volumeUSBx", 1, 0, VOLUME_PATH_USB},
        {"/volumeSATA/satashare", 1, 0, VOLUME_PATH_SATA},
        {"/volumeSATA2/satashare", 1, 2, VOLUME_PATH_SATA},
        {"/volumeGluster5", 1, 5, VOLUME_PATH_GLUSTER},
        {"/vol", 0, 0, 0},
        {"volume1", 0, 0, 0},
        {"", 0, 0, 0},
        {"/mnt/x", 0, 0, 0},
        // Numbers beyond 32 bits name no volume instead of wrapping around.
        {"/volume2147483647", 1, 2147483647, VOLUME_PATH_VOLUME},
        {"/volume2147483648", 0, 0, 0},
        {"/volume99999999999999999999/share", 0, 0, 0},
        {"/volumeUSB4294967297", 0, 0, 0},
        {"/volumeGluster-2147483648", 1, -2147483648, VOLUME_PATH_GLUSTER},
        {"/volumeGluster-2147483649", 0, 0, 0},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.path);
        // The -7 sentinels show whether a 0 result left info untouched.
        VOLUME_PATH_INFO info{-7, -7};
        EXPECT_EQ(VolumePathParse(c.path.c_str(), &info), c.result);
        if (c.result == 1) {
            EXPECT_EQ(info.number, c.number);
            EXPECT_EQ(info.pathType, c.type);
        } else {
            EXPECT_EQ(info.number, -7);
            EXPECT_EQ(info.pathType, -7);
        }
    }
}

TEST(VolumePathParse, RefusesNullArguments)
{
    VOLUME_PATH_INFO info{};
    // Cleared first so the code checked afterwards can only have come from this call.
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrGetFile(), "volume_path_parse.cpp");
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VolumePathParse("/volume1", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
}

struct MountPathCase {
    std::string path;
    std::optional<std::string> mountPath; // none: no mount path
    int32_t type;
};

TEST(VolumeMountPathParse, FindsTheMountPath)
{
    // longShare is 128 characters. "/volumeUSB1/" plus 128 is 140 characters and is refused, while
    // the 115-character cut gives a 127-character mount path that is accepted.
    const std::string longShare = "usbshare" + std::string(120, 's');
    // USB and SATA mount paths include the share component, which must begin "usbshare" or
    // "satashare". Under /volumeSATA1 a numbered "satashare2" is refused, but "satashare1-3" is
    // accepted. A ".snap_" suffix is kept only when it parses as a number, otherwise the result
    // falls back to "/volumeN". The number after "usbshare1-" is not bounded.
    const MountPathCase cases[] = {
        {"/volume1.snap_2/dir/file", "/volume1.snap_2", VOLUME_PATH_VOLUME},
        {"/volume1.snap_2", "/volume1.snap_2", VOLUME_PATH_VOLUME},
        {"/volume3/share/file", "/volume3", VOLUME_PATH_VOLUME},
        {"/volume3", "/volume3", VOLUME_PATH_VOLUME},
        // Only the number is read: whatever follows it is not examined.
        {"/volume3abc/x", "/volume3", VOLUME_PATH_VOLUME},
        {"/volume1.snap_x/y", "/volume1", VOLUME_PATH_VOLUME},
        // A number is read as "%d" reads it: leading blanks and a sign are taken.
        {"/volume 4/x", "/volume4", VOLUME_PATH_VOLUME},
        {"/volume+5/x", "/volume5", VOLUME_PATH_VOLUME},
        {"/volume/x", std::nullopt, 0},
        {"/volumeX1/a", "/volumeX1", VOLUME_PATH_VOLUMEX},
        {"/volumeGluster5/brick", "/volumeGluster5", VOLUME_PATH_GLUSTER},
        {"/volumeUSB1/usbshare1-2/f", "/volumeUSB1/usbshare1-2", VOLUME_PATH_USB},
        {"/volumeUSB2/usbshare3/f", "/volumeUSB2/usbshare3", VOLUME_PATH_USB},
        {"/volumeUSB2/usbshare3", "/volumeUSB2/usbshare3", VOLUME_PATH_USB},
        {"/volumeUSB2/usbshare1-x/f", "/volumeUSB2/usbshare1-x", VOLUME_PATH_USB},
        {"/volumeUSB2/photo/f", std::nullopt, 0},
        {"/volumeUSB2//f", std::nullopt, 0},
        {"/volumeUSB2", std::nullopt, 0},
        {"/volumeSATA1/satashare/x", "/volumeSATA1/satashare", VOLUME_PATH_SATA},
        {"/volumeSATA1/satashare1-3/x", "/volumeSATA1/satashare1-3", VOLUME_PATH_SATA},
        {"/volumeSATA1/satashare2/x", std::nullopt, 0},
        {"/volumeSATA/satashare1-2/x", "/volumeSATA/satashare1-2", VOLUME_PATH_SATA},
        {"/volumeSATA/satashare/x", "/volumeSATA/satashare", VOLUME_PATH_SATA},
        {"/volumeSATA/satashareX", "/volumeSATA/satashare", VOLUME_PATH_SATA},
        {"/volumeSATA/other", std::nullopt, 0},
        {"/mnt/x", std::nullopt, 0},
        {"", std::nullopt, 0},
        // Numbers beyond 32 bits are no numbers; a share name too long for the mount path is no
        // share.
        {"/volume2147483648/x", std::nullopt, 0},
        {"/volume1.snap_99999999999/x", "/volume1", VOLUME_PATH_VOLUME},
        {"/volumeUSB1/usbshare1-99999999999/f", "/volumeUSB1/usbshare1-99999999999", VOLUME_PATH_USB},
        {"/volumeUSB1/" + longShare + "/f", std::nullopt, 0},
        {"/volumeUSB1/" + longShare.substr(0, 115) + "/f", "/volumeUSB1/" + longShare.substr(0, 115),
         VOLUME_PATH_USB},
    };
    for (const MountPathCase &c : cases) {
        SCOPED_TRACE(c.path);
        // Sentinels show that a failed parse writes neither field.
        VOLUME_MOUNT_PATH_INFO info{"untouched", -7};
        int32_t ret = VolumeMountPathParse(c.path.c_str(), &info);
        // Success returns 0 and sets both fields; failure returns -1 and leaves both untouched.
        if (c.mountPath) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(info.szMountPath, *c.mountPath);
            EXPECT_EQ(info.pathType, c.type);
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_STREQ(info.szMountPath, "untouched");
            EXPECT_EQ(info.pathType, -7);
        }
    }
}

TEST(VolumeMountPathParse, RefusesNullArguments)
{
    VOLUME_MOUNT_PATH_INFO info{};
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VolumeMountPathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VolumeMountPathParse("/volume1/x", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIB_ERR_BAD_PARAMETER);
    // A path in no mount path leaves no code.
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VolumeMountPathParse("/mnt/x", &info), -1);
    // Unlike the null-argument cases, this failure leaves the error code at 0.
    EXPECT_EQ(VLIBCErrGet(), 0u);
}

} // namespace
