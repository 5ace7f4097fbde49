#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "crm_internal.h"

using namespace hacrm;

namespace {

// 1 when crm_node lists the host, 0 when not, -1 when the listing failed (logged).
int ListsHost(const char *szHost)
{
    std::set<std::string> nodes;
    if (HACrmListNodes(nodes) < 0) {
        HA_ERR("Failed to get all locations");
        return -1;
    }
    return nodes.count(szHost) ? 1 : 0;
}

bool RemoteStillOnline()
{
    // Each comparison reads the state afresh.
    return HANodeGetState(HA_NODE_REMOTE) == HA_NODE_STATE_ONLINE ||
           HANodeGetState(HA_NODE_REMOTE) == HA_NODE_STATE_ONLINE_OTHER;
}

void WaitRemoteOffline(const char *szRemote)
{
    for (int i = 0;;) {
        if (i % 30 == 0) {
            HA_NOTICE("waiting remote offline:%s:%d....", szRemote, HANodeGetState(HA_NODE_REMOTE));
        }
        if (!RemoteStillOnline()) {
            return;
        }
        if (++i == 302) {
            HA_ERR("Timed out on waiting remote offline: %s", szRemote);
            return;
        }
        sleep(1);
    }
}

void WaitRemoteLost(const char *szRemote)
{
    for (int i = 0;;) {
        if (i % 30 == 0) {
            HA_NOTICE("waiting remote lost:%s...", szRemote);
        }
        if (ListsHost(szRemote) != 1) {
            return;
        }
        if (++i == 302) {
            HA_ERR("Timed out on waiting remote lost: %s", szRemote);
            return;
        }
        sleep(1);
    }
}

// One round of deleting every record of the remote node from the cluster.
void DeleteRemoteRecords(const char *szRemote, const char *szMemberId)
{
    char szNodeXml[1024];
    char szStateXml[1024];
    char szMemberKey[1024];
    FormatCut(szNodeXml, "<node uname=\"%s\"/>", szRemote);
    FormatCut(szStateXml, "<node_state uname=\"%s\"/>", szRemote);
    FormatCut(szMemberKey, "runtime.totem.pg.mrp.srp.members.%s", szRemote);
    (void)RunWait({kCrm, "-F", "node", "fence", szRemote});
    (void)RunWait({kCrm, "-F", "node", "clearstate", szRemote});
    (void)RunWait({kCrm, "node", "delete", szRemote});
    (void)RunWait({kCrmNode, "-R", szMemberId, "--force"});
    (void)RunWait({kCibadmin, "--delete", "--obj_type", "nodes", "--crm_xml", szNodeXml});
    (void)RunWait({kCibadmin, "--delete", "--obj_type", "status", "--crm_xml", szStateXml});
    (void)RunWait({kCorosyncObjctl, "-d", szMemberKey});
}

// The remote node's records are gone once two listings 30 s apart no longer show it; a second
// listing that fails leaves the first one's word.
bool RemoteRecordsGone(const char *szRemote)
{
    if (ListsHost(szRemote) != 0) {
        return false;
    }
    sleep(30);
    return ListsHost(szRemote) != 1;
}

// How far an unbinding came: carried out (also after its waits timed out), not started, or refused
// because it would remove this node itself.
enum class Outcome { kDone, kNotStarted, kRefused };

// Whether the name is this node's own, as the configuration (this node's host name) or the node
// itself (its original host name) knows it.
bool IsOwnHostname(const char *szName)
{
    char szLocal[HA_HOSTNAME_SIZE] = {};
    char szOriginal[HA_HOSTNAME_SIZE] = {};
    return (HAConfGet(HA_CONF_LOCAL_HOST, 0, szLocal, sizeof(szLocal)) == 0 &&
            std::strcmp(szName, szLocal) == 0) ||
           (HAGetOriginalHostname(szOriginal) == 1 && std::strcmp(szName, szOriginal) == 0);
}

// This node's Corosync member id, taken from its own replication-link address as the remote one's
// is: the address's octets as a 32-bit number, lowest byte first. Empty when the address cannot be
// read as IPv4.
std::string OwnMemberId()
{
    char szDrbdIp[20] = {};
    unsigned char octets[4] = {};
    if (HAConfGet(HA_CONF_LOCAL_DRBD_IP, 0, szDrbdIp, sizeof(szDrbdIp)) != 0 ||
        inet_pton(AF_INET, szDrbdIp, octets) != 1) {
        return {};
    }
    const uint32_t id =
        octets[0] | (uint32_t{octets[1]} << 8) | (uint32_t{octets[2]} << 16) | (uint32_t{octets[3]} << 24);
    return std::to_string(id);
}

// Sends the unbind message and takes the remote node out of the cluster.
Outcome Unbind(const char *text)
{
    char szRemote[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_REMOTE_HOST, 0, szRemote, sizeof(szRemote)) != 0) {
        HA_ERR("Failed to get remote hostname");
        return Outcome::kNotStarted;
    }
    if (szRemote[0] == '\0') {
        HA_WARN("No remote already");
        return Outcome::kNotStarted;
    }
    // The name goes into the tools' arguments and the XML texts that delete the node's records.
    if (!IsUsableHostname(szRemote)) {
        HA_ERR("Refused remote host name: " HA_CRM_HOSTNAME_RULE);
        return Outcome::kNotStarted;
    }
    // A configuration that names this node as the other one would have it fence and delete itself.
    if (IsOwnHostname(szRemote)) {
        HA_ERR("Refused to unbind %s: it is this node's own host name", szRemote);
        return Outcome::kRefused;
    }
    if (!text) {
        HA_LOG_BAD_ARG();
        return Outcome::kNotStarted;
    }
    char szMessage[1024];
    if (HASnprintf(szMessage, sizeof(szMessage), "UNBIND  %s", text) < 0) {
        HA_ERR("Failed to prepare ais msg [%s]", text);
        return Outcome::kNotStarted;
    }
    char szDrbdIp[20] = {};
    if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, szDrbdIp, sizeof(szDrbdIp)) != 0) {
        HA_ERR("Failed to get remote hostname");
        return Outcome::kNotStarted;
    }
    // Corosync's member id is the replication-link address's octets read as a 32-bit number,
    // lowest byte first: 169.254.1.1 for host0's side, 169.254.1.2 for host1's.
    const char *pszMemberId = std::strcmp(szDrbdIp, "169.254.1.1") == 0 ? "16907945" : "33685161";
    if (OwnMemberId() == pszMemberId) {
        HA_ERR("Refused to unbind: member id %s is this node's own", pszMemberId);
        return Outcome::kRefused;
    }

    (void)RunWait({kCrmNode, "--node", szRemote, "--mesg", szMessage});
    WaitRemoteOffline(szRemote);
    WaitRemoteLost(szRemote);
    constexpr int kTries = 12;
    for (int i = 1;; ++i) {
        DeleteRemoteRecords(szRemote, pszMemberId);
        if (RemoteRecordsGone(szRemote)) {
            return Outcome::kDone;
        }
        if (i == kTries) {
            HA_ERR("Timed out on waiting remote info deleted: %s", szRemote);
            return Outcome::kDone;
        }
        sleep(30);
    }
}

} // namespace

int32_t HAUnbindRemote(const char *text)
{
    HA_WARN("HAUnbindRemote");
    const Outcome outcome = Unbind(text);
    if (outcome == Outcome::kRefused) {
        // The "remote" node is this one: its constraints stay too.
        return -1;
    }
    // The remote node's rules go whatever became of the unbinding.
    HACrmRemoveConstraints(HA_NODE_REMOTE);
    return outcome == Outcome::kDone ? 0 : -1;
}
