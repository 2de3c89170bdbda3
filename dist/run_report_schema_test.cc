// The run report's schema is its reference for the tools and the people who
// read a report: every member it allows says what it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

Json ReadSchema() {
  std::ifstream in(GLEAM_RUN_REPORT_SCHEMA, std::ios::binary);
  EXPECT_TRUE(in) << GLEAM_RUN_REPORT_SCHEMA;
  return Json::parse(in, nullptr, false);
}

// Every member of every "properties" in the schema, with its JSON pointer,
// and those of them without a description text.
void CollectMembers(const Json& node, const std::string& where, std::vector<std::string>* members,
                    std::vector<std::string>* undescribed) {
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      CollectMembers(node[i], where + "/" + std::to_string(i), members, undescribed);
    }
    return;
  }
  if (!node.is_object()) return;
  for (const auto& [key, value] : node.items()) {
    const std::string path = where + "/" + key;
    if (key == "properties" && value.is_object()) {
      for (const auto& [name, member] : value.items()) {
        members->push_back(path + "/" + name);
        const auto description = member.find("description");
        if (!member.is_object() || description == member.end() || !description->is_string() ||
            description->get<std::string>().empty()) {
          undescribed->push_back(path + "/" + name);
        }
      }
    }
    CollectMembers(value, path, members, undescribed);
  }
}

TEST(RunReportSchemaTest, EveryMemberIsDescribed) {
  const Json schema = ReadSchema();
  ASSERT_TRUE(schema.is_object());
  std::vector<std::string> members;
  std::vector<std::string> undescribed;
  CollectMembers(schema, "", &members, &undescribed);
  // The walk reached the nested objects: the outcome's members, the
  // touchpad's (inside "oneOf") and the files' (inside "$defs").
  const std::set<std::string> seen(members.begin(), members.end());
  for (const char* member : {"/properties/outcome/properties/restartAdvised", "/properties/outcome/properties/verified",
                             "/properties/touchpadBefore/oneOf/1/properties/bootloaderVersion",
                             "/properties/calibration/properties/personalityFiles/properties/kept",
                             "/properties/messages/items/properties/text", "/$defs/files/items/properties/folder"}) {
    EXPECT_TRUE(seen.count(member)) << member;
  }
  EXPECT_GT(members.size(), 50u);
  for (const std::string& member : undescribed) ADD_FAILURE() << member << " has no description";
}

}  // namespace
