/*
 * Feeds literal JSON lists to BranchRegistry::Parse and checks both outcomes: the error text for
 * an entry that cannot serve as an identity, and the lookups on an accepted list. All, Validate
 * and ByApiKey are reached through the parsed result, so a test has to see ok() before it uses
 * them.
 */
#include "cloud/branch_registry.h"

#include <gtest/gtest.h>

namespace zurt::cloud {
namespace {

TEST(BranchRegistry, RejectsEntriesThatCannotIdentifyABranch) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Expected texts are fragments found anywhere in the message. The last case also fixes the
  // numbering: entries count from 1 and the second holder of a key is the one reported.
  for (const Case& tc : std::vector<Case>{
           {R"({"rfc": "A", "apikey": "k", "idubicacion": 1})", "lista"},
           {R"([{"apikey": "k", "idubicacion": 1}])", "\"rfc\""},
           {R"([{"rfc": "A", "apikey": "", "idubicacion": 1}])", "\"apikey\""},
           {R"([{"rfc": "A", "apikey": "k"}])", "idubicacion"},
           {R"([{"rfc": "A", "apikey": "k", "idubicacion": 0}])", "idubicacion"},
           {R"([{"rfc": "A", "apikey": "k", "idubicacion": 1.5}])", "idubicacion"},
           {R"([{"rfc": "A", "apikey": "k", "idubicacion": 1}, {"rfc": "B", "apikey": "k", "idubicacion": 2}])",
            "sucursal 2: la apikey \"k\" esta repetida"},
       }) {
    auto reg = BranchRegistry::Parse(tc.json);
    ASSERT_FALSE(reg.ok()) << tc.json;
    EXPECT_NE(reg.error().message().find(tc.expected), std::string::npos) << reg.error().message();
  }
}

TEST(BranchRegistry, KeysAreExactRfcIgnoresCaseAndNameDefaults) {
  auto reg = BranchRegistry::Parse(R"([{"RFC": "ABC010101XY9", "ApiKey": "Key-1", "IdUbicacion": "42"},
                                       {"rfc": "DEF", "apikey": "key-2", "idubicacion": 7, "nombre": "Sur"}])");
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  ASSERT_EQ(reg->All().size(), 2u);
  // Without a nombre the entry gets its lower-cased rfc, an underscore and the id, and a quoted
  // "42" is read as the number 42.
  EXPECT_EQ(reg->All()[0].nombre, "abc010101xy9_42");
  EXPECT_EQ(reg->All()[0].idubicacion, 42);
  EXPECT_NE(reg->Validate("abc010101xy9", "Key-1"), nullptr);
  EXPECT_EQ(reg->Validate("ABC010101XY9", "key-1"), nullptr);
  // Both values are registered, but in different entries; the pair must belong to one branch.
  EXPECT_EQ(reg->Validate("DEF", "Key-1"), nullptr);
  EXPECT_EQ(reg->ByApiKey(""), nullptr);
  ASSERT_NE(reg->ByApiKey("key-2"), nullptr);
  EXPECT_EQ(reg->ByApiKey("key-2")->nombre, "Sur");
}

}  // namespace
}  // namespace zurt::cloud
