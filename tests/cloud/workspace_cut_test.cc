// The cut of a workspace document against the same cut taken from a parsed tree.
#include "cloud/workspace_cut.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>

namespace kelvora {
namespace {

using nlohmann::json;

// Compares CutDocumentText with a slower, plainer version of the same rule. Random schools are
// written as text, cut, and read back through ListByCut, and each class and arm must match what
// ListByTree picks from the parsed document. ListByCut also checks the runs, places and date
// bounds that the pieces carry. Two further tests cover piece size and documents that are not
// objects. The budget here is large enough that its limits do not get in the way.
constexpr JsonBudget kRoomy = {.max_values = 1'000'000, .max_depth = 256, .max_bytes = 1 << 26};

// JSON text with every object's members in reverse order, as a writer that does not sort might
// send them.
std::string Reversed(const json& value) {
  if (value.is_object()) {
    std::string text = "{";
    // The tree holds its members in ascending key order, so walking backwards gives
    // {"b":[2],"a":1} for {"a":1,"b":[2]}. Arrays keep their order, since there it carries
    // meaning.
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
      if (text.size() > 1) text += ',';
      // The key goes through json so that quotes and backslashes in it are escaped.
      text += json(it.key()).dump() + ":" + Reversed(*it);
    }
    return text + "}";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (const json& item : value) {
      if (text.size() > 1) text += ',';
      text += Reversed(item);
    }
    return text + "]";
  }
  return value.dump();
}

// Names the members that place an entry of one list in a class and an arm. Students use different
// names from the other two lists.
struct ListRule {
  const char* member;
  const char* class_member;
  const char* arm_member;
};
// The order must follow the values of ClassList, because the tests turn one into the other by
// index.
constexpr ListRule kRules[] = {{"students", "current_class_id", "current_arm_id"},
                               {"attendance", "class_id", "arm_id"},
                               {"scores", "class_id", "arm_id"}};

// A school of a few classes whose entries place themselves in every way a cloud could.
json RandomSchool(std::mt19937& random) {
  // Gives 0 to n - 1, so n must be positive. Taking the remainder of mt19937 directly repeats the
  // same documents on every platform, which the standard distributions do not promise.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  // The quote in c"3 makes the identifier need escaping in the text. The number, the null and the
  // object match no class, since class identifiers are compared as strings.
  const json class_ids[] = {"c1", "c2", "c\"3", 5, nullptr, json::object()};
  const json arm_ids[] = {"a1", "a2", 7, nullptr};
  // Covers several months, strings too short to hold a month, and values that are not strings.
  const json dates[] = {"2025-03-04", "2025-03-28", "2025-04-01", "2025-04-30",
                        "2024-12-31", "2025",       "",           7,
                        nullptr,      json::array()};
  json school = {{"user", {{"id", "u" + std::to_string(pick(3))}, {"school_id", "s1"}}},
                 {"academic", {{"classes", json::array({{{"id", "c1"}}, {{"id", "c2"}}})}}},
                 {"zeta", pick(100)}};
  for (const ListRule& rule : kRules) {
    // About one list in six is a number or an object instead of an array, and must then yield no
    // entries.
    if (pick(6) == 0) {
      school[rule.member] = pick(2) == 0 ? json(7) : json::object();
      continue;
    }
    if (pick(8) == 0) continue;  // missing
    json list = json::array();
    for (int i = pick(40); i > 0; --i) {
      // Some entries are not objects, so they belong to no class and have to be skipped.
      if (pick(15) == 0) {
        list.push_back(pick(2) == 0 ? json("loose") : json::array({1}));
        continue;
      }
      json entry = {{"id", "e" + std::to_string(i)}, {"v", json::array({i, "x"})}};
      if (pick(7) != 0) entry[rule.class_member] = class_ids[pick(std::size(class_ids))];
      if (pick(3) != 0) entry[rule.arm_member] = arm_ids[pick(std::size(arm_ids))];
      // Dates go into all three lists, although only attendance pieces may carry date bounds;
      // ListByCut checks that the others have none.
      if (pick(5) != 0) entry["attendance_date"] = dates[pick(std::size(dates))];
      list.push_back(std::move(entry));
    }
    school[rule.member] = std::move(list);
  }
  return school;
}

// One class's list by the rule, on the tree: the entries' compact texts joined by commas.
std::string ListByTree(const json& school, const ListRule& rule, const std::string& class_id,
                       const std::string& arm_id) {
  std::string joined;
  const auto list = school.find(rule.member);
  if (list == school.end() || !list->is_array()) return joined;
  for (const json& entry : *list) {
    if (!entry.is_object()) continue;
    const auto class_member = entry.find(rule.class_member);
    // The comparison includes the type, so a class_id of 5 never equals a string.
    if (class_member == entry.end() || *class_member != json(class_id)) continue;
    // An empty arm means the whole class, including entries with no arm or an unusable one.
    if (!arm_id.empty()) {
      const auto arm = entry.find(rule.arm_member);
      if (arm == entry.end() || *arm != json(arm_id)) continue;
    }
    if (!joined.empty()) joined += ',';
    joined += entry.dump();
  }
  return joined;
}

// One class's list from the cut's pieces, narrowed to one arm by the runs and put back in the
// class's order by their places. Checks what each piece says of itself on the way: its runs
// tile it, every entry of a run is of the run's arm, places rise within a piece, and an
// attendance piece holds one month whose dates its bounds enclose.
std::string ListByCut(const std::vector<ClassPiece>& pieces, ClassList list,
                      const std::string& arm_id) {
  const ListRule& rule = kRules[static_cast<int>(list)];
  std::vector<std::pair<std::uint64_t, std::string>> kept;  // place, run text
  for (const ClassPiece& piece : pieces) {
    if (piece.list != list) continue;
    // Byte offset in the piece's entries at which the current run starts.
    std::size_t at = 0;
    std::optional<std::uint64_t> last_place;
    std::set<std::string> months;
    // A run is an array of its arm, its length in bytes and the place of its first entry.
    for (const json& run : json::parse(piece.runs)) {
      const std::size_t bytes = run[1];
      const std::uint64_t place = run[2];
      if (last_place) {
        EXPECT_GT(place, *last_place);
      }
      const std::string text = piece.entries.substr(at, bytes);
      const json entries = json::parse("[" + text + "]");
      // Entries in a run take consecutive places: a run of three starting at place 4 ends at 6, so
      // the next run must start above 6.
      last_place = place + entries.size() - 1;
      for (const json& entry : entries) {
        const auto arm = entry.find(rule.arm_member);
        // An arm that is missing or not a string is recorded as null, so an arm_id of 7 and no
        // arm_id fall under the same value.
        const json expected_arm = arm != entry.end() && arm->is_string() ? *arm : json();
        EXPECT_EQ(run[0], expected_arm) << text;
        if (list != ClassList::kAttendance) continue;
        const auto date = entry.find("attendance_date");
        if (date == entry.end() || !date->is_string()) {
          months.insert("(none)");
          continue;
        }
        const std::string& text_date = date->get_ref<const std::string&>();
        // 2025-03-04 counts as 2025-03, while a short string such as 2025 stands as a month of its
        // own.
        months.insert(text_date.substr(0, 7));
        // The tilde sorts after any digit, so a missing first bound fails here for a date that
        // starts with one, just as the empty default below fails for any date that is not empty.
        EXPECT_LE(piece.first_date.value_or("~"), text_date);
        EXPECT_GE(piece.last_date.value_or(""), text_date);
      }
      if (arm_id.empty() || run[0] == json(arm_id)) kept.emplace_back(place, text);
      // Steps over the run and the comma after it.
      at += bytes + 1;
    }
    // The last run has no comma after it, yet one was counted. Runs of 10 and 5 bytes move the
    // offset to 11 and then 17, while the entries are 16 bytes long.
    EXPECT_EQ(at, piece.entries.size() + 1);
    EXPECT_LE(months.size(), 1u) << piece.entries;
    if (list != ClassList::kAttendance || months.contains("(none)")) {
      EXPECT_FALSE(piece.first_date || piece.last_date) << piece.entries;
    }
  }
  // Entries of one class may be spread over pieces by month or size, so sorting by place restores
  // the order of the document.
  std::ranges::sort(kept);
  std::string joined;
  for (const auto& [place, text] : kept) {
    if (!joined.empty()) joined += ',';
    joined += text;
  }
  return joined;
}

TEST(WorkspaceCut, CutsEveryDocumentAsTheRuleOnATreeDoes) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    const json school = RandomSchool(random);
    // Odd rounds send the members in descending order. The expected results stay the same, so the
    // cut may not depend on sorted input.
    const std::string sent = round % 2 == 0 ? school.dump() : Reversed(school);
    SCOPED_TRACE(sent);
    auto cut = CutDocumentText(sent, kRoomy);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->text(), school.dump());
    ASSERT_TRUE(cut->usable());
    EXPECT_EQ(cut->owner().user_id, school["user"]["id"]);

    // The frame is the document with its three lists emptied. A list that was missing or not an
    // array also becomes an empty one.
    json frame = school;
    for (const ListRule& rule : kRules) frame[rule.member] = json::array();
    EXPECT_EQ(cut->Frame(), frame.dump());

    // No entry has class c9, so both sides must come out empty for it.
    for (const std::string class_id : {"c1", "c2", "c\"3", "c9"}) {
      const std::vector<ClassPiece> pieces = cut->PiecesOf(class_id);
      for (const std::string arm_id : {"", "a1", "a2"}) {
        for (int l = 0; l < 3; ++l) {
          EXPECT_EQ(ListByCut(pieces, static_cast<ClassList>(l), arm_id),
                    ListByTree(school, kRules[l], class_id, arm_id))
              << class_id << "/" << arm_id << " " << kRules[l].member;
        }
      }
    }
  }
}

TEST(WorkspaceCut, ALargeClassListComesInPiecesOfBoundedSize) {
  json school = {{"attendance", json::array()}};
  // Each entry is about 120 bytes, some 3.7 million in all. None has a date, so only the size
  // limit can split the list, and the changing arm keeps the runs to one or two entries.
  for (int i = 0; i < 30000; ++i) {
    school["attendance"].push_back({{"class_id", "c1"},
                                    {"arm_id", i % 3 == 0 ? "a1" : "a2"},
                                    {"note", std::string(60, 'n')},
                                    {"student_id", "s" + std::to_string(i)}});
  }
  auto cut = CutDocumentText(school.dump(), kRoomy);
  ASSERT_TRUE(cut.has_value());
  const std::vector<ClassPiece> pieces = cut->PiecesOf("c1");
  ASSERT_GT(pieces.size(), 2u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].entries.size(), kClassPieceBytes);
    EXPECT_EQ(pieces[i].number, static_cast<int>(i));
  }
  // Arm a1 holds every third entry, so the match shows that narrowing by runs works across piece
  // boundaries.
  EXPECT_EQ(ListByCut(pieces, ClassList::kAttendance, "a1"),
            ListByTree(school, kRules[1], "c1", "a1"));
}

// A null document counts as an empty workspace and gives a frame with three empty lists. Arrays,
// strings, numbers and booleans are accepted but not usable, and they have no classes.
TEST(WorkspaceCut, DocumentsThatAreNotObjectsAreStoredWholeButNotCut) {
  auto null_document = CutDocumentText(" null ", kRoomy);
  ASSERT_TRUE(null_document.has_value());
  EXPECT_TRUE(null_document->usable());
  EXPECT_EQ(null_document->Frame(), R"({"attendance":[],"scores":[],"students":[]})");
  for (const char* text : {"[1,{\"b\":1,\"a\":2}]", "\"x\"", "42", "true"}) {
    auto cut = CutDocumentText(text, kRoomy);
    ASSERT_TRUE(cut.has_value()) << text;
    EXPECT_FALSE(cut->usable()) << text;
    // The text is still normalised, so the object inside the array comes back with a before b.
    EXPECT_EQ(cut->text(), json::parse(text).dump());
    EXPECT_TRUE(cut->ClassIds().empty());
  }
}

}  // namespace
}  // namespace kelvora
