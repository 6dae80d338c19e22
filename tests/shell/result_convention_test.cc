// The result convention: what a command's value or failure becomes on its way to the page.
#include "shell/result_convention.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvora {
namespace {

using nlohmann::json;

TEST(ResultConvention, SuccessIsCompactJsonAndFailureAPlainJsonString) {
  EXPECT_EQ(MakeReply(CommandValue(nlohmann::ordered_json(nullptr))).json, "null");
  // ordered_json keeps insertion order, so "b" stays ahead of "a"; plain json would sort the keys.
  EXPECT_EQ(MakeReply(CommandValue(nlohmann::ordered_json{{"b", 1}, {"a", true}})).json,
            R"({"b":1,"a":true})");
  EXPECT_EQ(MakeReply(CommandValue(RawJson{R"({"a":[1]})"})).json, R"({"a":[1]})");

  const Reply failure = MakeReply(Fail("Local vault is unavailable."));
  EXPECT_FALSE(failure.ok);
  EXPECT_EQ(failure.json, R"("Local vault is unavailable.")");

  // The byte 0xff never occurs in UTF-8, so this value cannot be written as JSON and must come
  // back as a failed reply.
  const Reply unwritable = MakeReply(CommandValue(nlohmann::ordered_json("bad \xff text")));
  EXPECT_FALSE(unwritable.ok);
  // json::parse throws on malformed text, so the failure message must itself be valid JSON.
  EXPECT_TRUE(json::parse(unwritable.json).is_string());
  EXPECT_NE(unwritable.json.find("invalid UTF-8"), std::string::npos) << unwritable.json;
}

}  // namespace
}  // namespace kelvora
