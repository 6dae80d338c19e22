// A workspace document read in one streaming pass (json_text_writer.h), written in its stored
// form and cut by class on the way, without a tree of the document ever being built.
//
// The cut: the frame (the document with "students", "attendance" and "scores" each the empty
// array: the school, the user, the access and the academic structure) and, per class, the
// class's learners (by their "current_class_id") and its attendance and score entries (by
// their "class_id"), each list as its entries' compact texts joined by commas, in pieces of at
// most kClassPieceBytes. Entries whose class id is not a JSON string belong to no class.
//
// Learners and scores come in document order. Attendance comes month by month: the entries
// whose "attendance_date" begins with the same seven characters (a month, "2025-03", for dates
// of the form YYYY-MM-DD) share pieces, in document order, and each attendance piece carries
// the first and last date it holds (by text), so that a reader of a week reads that month's
// pieces only, not the school year's. A cloud may list a class's attendance learner by
// learner, so a month's entries are scattered through the document: the place of each entry
// in its class's list goes with the piece, and a reader of several months puts the entries
// back in document order by it.
//
// With each piece go its runs: stretches of consecutive entries of one arm ("current_arm_id",
// or "arm_id") that were also consecutive in the class's list, each with how many bytes it
// takes and the place of its first entry among the class's entries of that list, so that one
// arm is taken from a piece, and pieces are merged, without parsing an entry.
//
// Pure text work; any thread. The owner of one CutWorkspace uses it from one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud/json_text_writer.h"

namespace kelvora {

// Whose workspace a document is: "user" then "school_id", and "user" then "id", each taken
// only when it is a JSON string; anything else (a number, a missing "user", a document that
// is not an object) gives the empty string.
struct WorkspaceOwner {
  std::string tenant_id;
  std::string user_id;
};

// The form of the cut this program writes. A vault cut under another form is cut again.
// Form 1 had one run of pieces per list, in document order, and runs without places.
inline constexpr std::int64_t kWorkspaceCutForm = 2;
// The largest piece of one class's list stored in one row (a piece holds at least one entry).
inline constexpr std::size_t kClassPieceBytes = std::size_t{1} << 20;

// The three lists that are cut, in the order of ClassList.
enum class ClassList { kStudents = 0, kAttendance = 1, kScores = 2 };
inline constexpr std::array<std::string_view, 3> kClassListMembers = {"students", "attendance",
                                                                      "scores"};

// One stored piece of a class's list.
struct ClassPiece {
  ClassList list = ClassList::kStudents;
  int number = 0;       // its place among the pieces of the list, from 0
  std::string entries;  // compact entries joined by ',', no brackets
  // The runs, as compact JSON: [[<arm id or null>,<bytes>,<place of the first entry>],...],
  // places counted from 0 among the class's entries of the list.
  std::string runs;
  // Attendance only: the smallest and largest "attendance_date" among the entries, compared
  // as texts; absent for the other lists and for a piece of entries without a date text.
  std::optional<std::string> first_date, last_date;
};

class CutWorkspace {
 public:
  // The whole document: compact, members in ascending key order.
  const std::string& text() const { return text_; }
  std::string TakeText() { return std::move(text_); }
  // Takes back the text TakeText gave out (held elsewhere meanwhile, packed say): Frame and
  // PiecesOf read it.
  void GiveBackText(std::string text) { text_ = std::move(text); }
  // Whose document it is ("user" then "school_id" and "id", strings only).
  const WorkspaceOwner& owner() const { return owner_; }
  // An object or null: a document that can be laid over and cut. Anything else is still
  // stored whole but has no frame and no classes.
  bool usable() const { return kind_ != Kind::kOther; }

  // The frame as compact text (only for a usable document; needs text()).
  std::string Frame() const;
  // The class ids that hold at least one entry, in order of first appearance.
  std::vector<std::string> ClassIds() const;
  // The pieces of one class, students first, then attendance (month by month, entries
  // without a date text first), then scores (needs text()).
  std::vector<ClassPiece> PiecesOf(std::string_view class_id) const;

 private:
  friend class DocumentCutter;
  enum class Kind { kObject, kNull, kOther };
  struct Entry {
    std::uint32_t begin = 0, end = 0;         // in the list's value text
    std::int32_t class_id = -1, arm_id = -1;  // into ids_; -1 for no string id
    std::int32_t date = -1;                   // into ids_: an attendance entry's date text
  };
  struct ListLayout {
    bool present = false;
    bool is_array = false;
    std::size_t value_begin = 0, value_end = 0;  // in text_
    std::vector<Entry> entries;
  };

  std::int32_t Intern(std::string id);

  std::string text_;
  Kind kind_ = Kind::kOther;
  WorkspaceOwner owner_;
  std::array<ListLayout, 3> lists_;
  std::vector<std::string> ids_;
  std::unordered_map<std::string, std::int32_t> id_index_;
  std::vector<std::int32_t> class_order_;  // ids_ indexes of classes, first appearance first
  std::vector<bool> is_class_;             // by ids_ index: in class_order_
};

// The SAX handler that writes and cuts one document. It may be handed the events of a value
// inside a larger text (the reply envelope's "bootstrap" member): it sees only that value.
class DocumentCutter {
 public:
  // `expected_bytes` is how long the text will likely be (the length of the text read, say):
  // reserved at once, so that a document of a hundred megabytes is not built by doubling, which
  // holds the old and the new buffer together at each step. A wrong guess costs only memory.
  DocumentCutter(CutWorkspace& cut, const JsonBudget& budget, std::size_t expected_bytes = 0);

  bool null();
  bool boolean(bool value);
  bool number_integer(std::int64_t value);
  bool number_unsigned(std::uint64_t value);
  bool number_float(double value, const std::string& text);
  bool string(std::string& value);
  bool binary(nlohmann::json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& key);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error);

  JsonTextFailure failure() const { return writer_.failure(); }
  // Whether the whole value has been read.
  bool done() const { return started_ && writer_.depth() == 0; }
  // After the last event: settles where the lists ended up.
  void Finish();

 private:
  // Which member of the document, or of the entry being read, the next value belongs to.
  enum class Field { kNone, kList, kUser, kSchoolId, kUserId, kClassId, kArmId, kDate };

  // Bookkeeping before a value starts at the writer's present depth; `text` is the value when
  // it is a string.
  void BeforeValue(const std::string* text, bool is_container, bool is_object);
  void Placed(int depth, bool is_scalar);
  void EndEntry();
  void AfterContainerEnd();
  template <typename Write>
  bool Scalar(const std::string* text, Write&& write);

  CutWorkspace& cut_;
  JsonTextWriter writer_;
  bool started_ = false;
  bool root_reordered_ = false;
  int list_ = -1;                // the list member being read, or -1
  Field member_ = Field::kNone;  // the document member being read
  bool user_is_object_ = false;
  Field user_field_ = Field::kNone;
  Field entry_field_ = Field::kNone;
  bool entry_open_ = false;  // an entry object or array of the list is being read
  bool entry_is_object_ = false;
  CutWorkspace::Entry entry_;
};

// Reads one document text (white space allowed) into a cut; fails like RewriteJsonText.
std::expected<CutWorkspace, JsonTextFailure> CutDocumentText(std::string_view text,
                                                             const JsonBudget& budget);

}  // namespace kelvora
