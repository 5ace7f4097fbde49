// A service configuration layer as a power cut right after the answer finds it: the new file is
// flushed before it takes the layer's name, and the name after.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cut_stand_in.h"
#include "platform.h"

namespace {

TEST(ServiceCfgFlush, TheLayerIsOnDiskBeforeTheAnswer)
{
    char szDir[] = "/tmp/servicecfgflush.XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::string dir = std::filesystem::canonical(szDir).string();
    const std::string path = dir + "/svc.cfg";
    json_object *pObj = json_object_new_object();
    json_object_object_add(pObj, "custom", json_object_new_array());

    cut::events().clear();
    cut::controls().record = true;
    const int32_t ret = ServiceCfgObjectWrite(path.c_str(), pObj);
    cut::controls().record = false;
    json_object_put(pObj);

    EXPECT_EQ(ret, 0);
    EXPECT_EQ(cut::LostByAPowerCut(cut::events(), path), "") << cut::EventLines();
    std::filesystem::remove_all(dir);
}

} // namespace
