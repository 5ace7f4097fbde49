/*
 * Checks resource and constraint state in the CIB with local cibadmin XPath queries (-Ql), where
 * exit code 0 means the XPath matched. It also bumps the CIB admin epoch.
 */
#include <cstdio>

#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmIsResourceManaged(const char *resourceId)
{
    if (!resourceId) {
        // A null id answers 1, the same as a resource with no is-managed attribute.
        return 1;
    }
    char szXPath[1024];
    // The attribute id is the resource name plus a fixed suffix, for example
    // IP-meta_attributes-is-managed for IP.
    FormatCut(szXPath,
              "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and "
              "@value=\"false\"]",
              resourceId);
    // Only a found is-managed "false" makes a resource unmanaged.
    return RunWait({kCibadmin, "-Ql", "--xpath", szXPath}) != 0 ? 1 : 0;
}

int32_t HACrmIsTargetRoleExist(const char *resourceId)
{
    if (!resourceId) {
        return 0;
    }
    char szXPath[1024];
    FormatCut(szXPath, "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]",
              resourceId);
    // 1 when the resource has any target-role meta attribute, whatever its value.
    return RunWait({kCibadmin, "-Ql", "--xpath", szXPath}) == 0 ? 1 : 0;
}

int32_t HACrmIsLocationExist(const char *constraintId)
{
    if (!constraintId) {
        return 0;
    }
    char szXPath[1024];
    FormatCut(szXPath, "//rsc_location[@id='%s']", constraintId);
    return VLIBCExec(kCibadmin, "-Ql", "--xpath", szXPath) == 0 ? 1 : 0;
}

int32_t HACrmIsIPUnmanaged(void)
{
    // Gives 1 only when the query finds IP's is-managed set to false; a failed query answers 0
    // through HACrmIsResourceManaged's 1.
    return HACrmIsResourceManaged("IP") == 1 ? 0 : 1;
}

int32_t HACrmBumpAdminEpoch(void)
{
    // The text admin_epoch++ has the CIB increment the attribute rather than store it literally.
    const int32_t code =
        VLIBCExec(kCibadmin, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>");
    // VLIBCExec gives 255 for a program it could not start; cibadmin's own codes stay below it.
    return code == 255 ? -1 : code;
}
