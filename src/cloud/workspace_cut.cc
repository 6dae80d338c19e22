/*
 * Passes the events of one JSON document to a text writer and, in the same pass, notes where the
 * three lists and their entries lie in the written text. DocumentCutter finds its place from the
 * writer's depth and the last key seen, and fills a CutWorkspace with offsets and interned class,
 * arm and date ids. Finish must run after the last event, since it corrects the list offsets when
 * the document's members were reordered. Frame and PiecesOf then copy slices of the kept text by
 * those offsets, so no entry is parsed a second time.
 */
#include "cloud/workspace_cut.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "cloud/canonical_json.h"

namespace kelvora {
namespace {

// The members that place an entry of each list in a class, an arm and (attendance) a date.
struct PlaceMembers {
  std::string_view class_id, arm_id, date;
};
// Indexed by the same number as kClassListMembers and ClassList, so the three must keep one order.
// An empty date name means that the list has no date member.
constexpr std::array<PlaceMembers, 3> kPlaceMembers = {{
    {"current_class_id", "current_arm_id", ""},  // students
    {"class_id", "arm_id", "attendance_date"},   // attendance
    {"class_id", "arm_id", ""},                  // scores
}};

// The month an attendance date falls in, as the cut groups entries: its first seven
// characters (the whole text when shorter).
std::string_view MonthOf(std::string_view date) { return date.substr(0, 7); }

// The position found doubles as the ClassList value and the index into lists_: "scores" gives 2,
// "user" gives -1.
int ListIndex(std::string_view member) {
  for (std::size_t i = 0; i < kClassListMembers.size(); ++i) {
    if (kClassListMembers[i] == member) return static_cast<int>(i);
  }
  return -1;
}

void AppendNumber(std::string& out, std::size_t number) {
  // A 64-bit number has at most 20 digits, so to_chars cannot run out of room and its error code
  // is not looked at. It writes no terminator, hence the append by length.
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
  out.append(digits, written.ptr);
}

}  // namespace

// Class ids, arm ids and date texts share this one table, so equal texts have equal indexes and
// entries are compared by number. Indexes are handed out from 0 and never change, which leaves the
// negative numbers free for "no id".
std::int32_t CutWorkspace::Intern(std::string id) {
  const auto found = id_index_.find(id);
  if (found != id_index_.end()) return found->second;
  const auto index = static_cast<std::int32_t>(ids_.size());
  ids_.push_back(id);
  id_index_.emplace(std::move(id), index);
  return index;
}

std::string CutWorkspace::Frame() const {
  if (kind_ == Kind::kNull) return R"({"attendance":[],"scores":[],"students":[]})";
  // Each list's value becomes the empty array; a list that is missing is added as one.
  std::vector<const ListLayout*> present;
  for (const ListLayout& list : lists_) {
    if (list.present) present.push_back(&list);
  }
  // lists_ is in ClassList order, while the text may hold the lists in another. The copy below
  // only moves forward, so the lists must come by position or the length `value_begin - copied`
  // would wrap around.
  std::sort(present.begin(), present.end(), [](const ListLayout* a, const ListLayout* b) {
    return a->value_begin < b->value_begin;
  });
  std::string emptied;
  std::size_t copied = 0;
  for (const ListLayout* list : present) {
    emptied.append(text_, copied, list->value_begin - copied);
    emptied += "[]";
    copied = list->value_end;
  }
  emptied.append(text_, copied);
  const std::array<ListSplice, 3> none = {{{"attendance", ""}, {"scores", ""}, {"students", ""}}};
  // Splicing nothing into the three lists is what adds the missing ones. If the splice yields no
  // result, the text with the present lists emptied is returned.
  return SpliceIntoLists(emptied, none).value_or(emptied);
}

std::vector<std::string> CutWorkspace::ClassIds() const {
  std::vector<std::string> ids;
  ids.reserve(class_order_.size());
  for (const std::int32_t index : class_order_) ids.push_back(ids_[index]);
  return ids;
}

std::vector<ClassPiece> CutWorkspace::PiecesOf(std::string_view class_id) const {
  std::vector<ClassPiece> pieces;
  const auto found = id_index_.find(std::string(class_id));
  // An id never seen gives no pieces. One interned only as an arm or a date is found here, but
  // matches no entry's class below, so it gives none either.
  if (found == id_index_.end()) return pieces;
  const std::int32_t wanted = found->second;

  for (std::size_t l = 0; l < lists_.size(); ++l) {
    const ListLayout& list = lists_[l];
    const auto list_kind = static_cast<ClassList>(l);
    // The class's entries with their places in its list, grouped (attendance) by month: the
    // entries without a date text first, then the months in text order.
    struct Placed {
      const Entry* entry;
      std::uint32_t place;
    };
    std::vector<Placed> placed;
    for (const Entry& entry : list.entries) {
      if (entry.class_id != wanted) continue;
      // The place is counted before the sort, so it keeps the document order among this class's
      // entries even after attendance is regrouped by month.
      placed.push_back({&entry, static_cast<std::uint32_t>(placed.size())});
    }
    const auto month = [&](const Placed& p) -> std::optional<std::string_view> {
      if (p.entry->date < 0) return std::nullopt;
      return MonthOf(ids_[p.entry->date]);
    };
    if (list_kind == ClassList::kAttendance) {
      // An absent month compares less than any text, which puts undated entries first. The sort
      // must be stable to keep document order within a month.
      std::stable_sort(placed.begin(), placed.end(),
                       [&](const Placed& a, const Placed& b) { return month(a) < month(b); });
    }

    int number = 0;
    ClassPiece piece;
    piece.list = list_kind;
    // -1 already stands for entries without an arm id, which form runs of their own written as
    // null, so "no run" needs a different number.
    std::int32_t run_arm = -2;  // no run open
    std::size_t run_bytes = 0;
    std::uint32_t run_first = 0, run_next = 0;  // places: the run's first, and the one after it
    // Writes the open run as [arm,bytes,first place]. For entries of 10 and 12 bytes in arm A and
    // then one of 8 in arm B, at places 0 to 2, the runs are [["A",23,0],["B",8,2]]: the comma
    // inside a run is counted (10+1+12), the one between runs is not.
    auto close_run = [&] {
      if (run_arm == -2) return;
      piece.runs += piece.runs.empty() ? "[[" : ",[";
      if (run_arm < 0) {
        piece.runs += "null";
      } else {
        AppendJsonString(piece.runs, ids_[run_arm]);
      }
      piece.runs += ',';
      AppendNumber(piece.runs, run_bytes);
      piece.runs += ',';
      AppendNumber(piece.runs, run_first);
      piece.runs += ']';
      run_arm = -2;
    };
    // Ends the piece, if it has entries, and starts the next with the following number. The run is
    // closed first because a run never spans two pieces.
    auto flush = [&] {
      close_run();
      if (piece.entries.empty()) return;
      piece.runs += ']';
      pieces.push_back(std::move(piece));
      piece = ClassPiece{};
      piece.list = list_kind;
      piece.number = ++number;
    };
    std::optional<std::string_view> piece_month;
    for (const Placed& p : placed) {
      const Entry& entry = *p.entry;
      const std::string_view text(text_.data() + list.value_begin + entry.begin,
                                  entry.end - entry.begin);
      const auto entry_month = month(p);
      // The 1 is the joining comma. An empty piece takes its entry whatever the size, so an entry
      // above kClassPieceBytes gets a piece to itself rather than being dropped or split.
      if (!piece.entries.empty() &&
          (piece.entries.size() + 1 + text.size() > kClassPieceBytes ||
           (list_kind == ClassList::kAttendance && entry_month != piece_month))) {
        flush();
      }
      if (piece.entries.empty()) piece_month = entry_month;
      if (!piece.entries.empty()) piece.entries += ',';
      piece.entries.append(text);
      if (list_kind == ClassList::kAttendance && entry.date >= 0) {
        const std::string& date = ids_[entry.date];
        if (!piece.first_date || date < *piece.first_date) piece.first_date = date;
        if (!piece.last_date || date > *piece.last_date) piece.last_date = date;
      }
      // Neighbours in a piece need not be neighbours in the class's list: when the month grouping
      // brings places 0 and 2 together, the same arm still starts a second run, because a run
      // records only its first place.
      if (run_arm != entry.arm_id || run_next != p.place) {
        close_run();
        run_arm = entry.arm_id;
        run_bytes = text.size();
        run_first = p.place;
      } else {
        run_bytes += 1 + text.size();
      }
      run_next = p.place + 1;
    }
    flush();
  }
  return pieces;
}

DocumentCutter::DocumentCutter(CutWorkspace& cut, const JsonBudget& budget,
                               std::size_t expected_bytes)
    : cut_(cut), writer_(cut.text_, budget) {
  // Capped by the budget, so a large expected length does not reserve more than max_bytes.
  cut_.text_.reserve(std::min(expected_bytes, budget.max_bytes));
}

// Depth 1 is a member of the document, depth 2 an entry of a list or a field of the user, depth 3
// a field of an entry; anything deeper is ignored. It must run before the writer is given the
// value, as opening a container changes the depth.
void DocumentCutter::BeforeValue(const std::string* text, bool is_container, bool is_object) {
  const int depth = writer_.depth();
  if (depth == 1) {
    if (member_ == Field::kList) {
      CutWorkspace::ListLayout& list = cut_.lists_[list_];
      // A repeated list member starts from nothing, so offsets noted for the earlier value are not
      // mixed with those of the later one.
      list = {};
      list.present = true;
      list.is_array = is_container && !is_object;
    } else if (member_ == Field::kUser) {
      cut_.owner_ = {};
      user_is_object_ = is_object;
    }
  } else if (depth == 2) {
    if (member_ == Field::kUser && user_is_object_ && user_field_ != Field::kNone) {
      std::string& target =
          user_field_ == Field::kSchoolId ? cut_.owner_.tenant_id : cut_.owner_.user_id;
      // A value that is not a string clears the field, so a later number under the same key does
      // not leave an earlier id standing.
      target = text != nullptr ? *text : std::string();
      user_field_ = Field::kNone;
    } else if (member_ == Field::kList && cut_.lists_[list_].is_array) {
      entry_ = {};
      entry_open_ = is_container;
      entry_is_object_ = is_object;
    }
  } else if (depth == 3 && member_ == Field::kList && entry_open_ && entry_is_object_ &&
             entry_field_ != Field::kNone) {
    // A number, null or container as the id gives -1. Such an entry is still recorded, but
    // PiecesOf never matches it, since it looks for indexes from 0 up.
    const std::int32_t id = text != nullptr ? cut_.Intern(*text) : -1;
    (entry_field_ == Field::kClassId ? entry_.class_id
     : entry_field_ == Field::kArmId ? entry_.arm_id
                                     : entry_.date) = id;
    entry_field_ = Field::kNone;
  }
}

// Where the value just begun lies; for a scalar, also where it ended.
void DocumentCutter::Placed(int depth, bool is_scalar) {
  if (member_ != Field::kList) return;
  CutWorkspace::ListLayout& list = cut_.lists_[list_];
  if (depth == 1) {
    list.value_begin = writer_.value_begin();
    if (is_scalar) list.value_end = cut_.text_.size();
  } else if (depth == 2 && list.is_array) {
    // Entry offsets count from the start of the list's value, not of the text: with the list at
    // 100 and the entry at 101, begin is 1. That lets Finish move a whole list by changing only
    // its own bounds.
    entry_.begin = static_cast<std::uint32_t>(writer_.value_begin() - list.value_begin);
    if (is_scalar) EndEntry();
  }
}

void DocumentCutter::EndEntry() {
  CutWorkspace::ListLayout& list = cut_.lists_[list_];
  entry_.end = static_cast<std::uint32_t>(cut_.text_.size() - list.value_begin);
  if (entry_.class_id >= 0) {
    // is_class_ lags behind ids_, which also grows with arms and dates. Resizing to the size of
    // ids_ covers this index, as every interned index is below it.
    if (cut_.is_class_.size() <= static_cast<std::size_t>(entry_.class_id)) {
      cut_.is_class_.resize(cut_.ids_.size(), false);
    }
    if (!cut_.is_class_[entry_.class_id]) {
      cut_.is_class_[entry_.class_id] = true;
      cut_.class_order_.push_back(entry_.class_id);
    }
  }
  list.entries.push_back(entry_);
  entry_open_ = false;
}

// Called once the writer has closed the container, so the depth is that of the surroundings: 0 for
// the document, 1 for a list, 2 for an entry.
void DocumentCutter::AfterContainerEnd() {
  const int depth = writer_.depth();
  if (depth == 0) {
    root_reordered_ = cut_.kind_ == CutWorkspace::Kind::kObject && writer_.last_object_reordered();
    return;
  }
  if (member_ != Field::kList) return;
  // When a list's value is an object instead of an array, containers inside it also end at depth
  // 2; entry_open_ is false for them, so they are not recorded as entries.
  if (depth == 2 && entry_open_) {
    EndEntry();
  } else if (depth == 1) {
    cut_.lists_[list_].value_end = cut_.text_.size();
  }
}

// The path shared by all scalar events: note what the value means, write it, then record its
// position, which is known only after the write. A refused write returns false, which stops the
// parse.
template <typename Write>
bool DocumentCutter::Scalar(const std::string* text, Write&& write) {
  const int depth = writer_.depth();
  if (depth == 0) {
    started_ = true;
    cut_.kind_ = CutWorkspace::Kind::kOther;
  }
  BeforeValue(text, false, false);
  if (!write()) return false;
  Placed(depth, true);
  return true;
}

bool DocumentCutter::null() {
  const bool root = writer_.depth() == 0;
  if (!Scalar(nullptr, [&] { return writer_.null(); })) return false;
  // Scalar has marked the root as kOther, so this must come after it; null is the one scalar root
  // that counts as usable.
  if (root) cut_.kind_ = CutWorkspace::Kind::kNull;
  return true;
}
bool DocumentCutter::boolean(bool value) {
  return Scalar(nullptr, [&] { return writer_.boolean(value); });
}
bool DocumentCutter::number_integer(std::int64_t value) {
  return Scalar(nullptr, [&] { return writer_.number_integer(value); });
}
bool DocumentCutter::number_unsigned(std::uint64_t value) {
  return Scalar(nullptr, [&] { return writer_.number_unsigned(value); });
}
bool DocumentCutter::number_float(double value, const std::string& text) {
  return Scalar(nullptr, [&] { return writer_.number_float(value, text); });
}
bool DocumentCutter::string(std::string& value) {
  return Scalar(&value, [&] { return writer_.string(value); });
}
// Parsing JSON text raises no binary event, so no position is tracked here.
bool DocumentCutter::binary(nlohmann::json::binary_t& value) { return writer_.binary(value); }

bool DocumentCutter::start_object(std::size_t elements) {
  const int depth = writer_.depth();
  if (depth == 0) {
    started_ = true;
    cut_.kind_ = CutWorkspace::Kind::kObject;
  }
  BeforeValue(nullptr, true, true);
  if (!writer_.start_object(elements)) return false;
  Placed(depth, false);
  return true;
}

bool DocumentCutter::start_array(std::size_t elements) {
  const int depth = writer_.depth();
  if (depth == 0) {
    started_ = true;
    cut_.kind_ = CutWorkspace::Kind::kOther;
  }
  BeforeValue(nullptr, true, false);
  if (!writer_.start_array(elements)) return false;
  Placed(depth, false);
  return true;
}

bool DocumentCutter::key(std::string& key) {
  const int depth = writer_.depth();
  if (depth == 1 && cut_.kind_ == CutWorkspace::Kind::kObject) {
    // list_ and member_ stay set until the next key at depth 1, so the events nested in the value
    // still know which member they belong to.
    list_ = ListIndex(key);
    member_ = list_ >= 0 ? Field::kList : key == "user" ? Field::kUser : Field::kNone;
  } else if (depth == 2 && member_ == Field::kUser && user_is_object_) {
    user_field_ = key == "school_id" ? Field::kSchoolId
                  : key == "id"      ? Field::kUserId
                                     : Field::kNone;
  } else if (depth == 3 && member_ == Field::kList && entry_open_ && entry_is_object_) {
    const PlaceMembers& place = kPlaceMembers[list_];
    // Without the check for an empty name, a learner or score entry with the key "" would match
    // the absent date member.
    entry_field_ = key == place.class_id                      ? Field::kClassId
                   : key == place.arm_id                      ? Field::kArmId
                   : !place.date.empty() && key == place.date ? Field::kDate
                                                              : Field::kNone;
  }
  return writer_.key(key);
}

bool DocumentCutter::end_object() {
  if (!writer_.end_object()) return false;
  AfterContainerEnd();
  return true;
}

bool DocumentCutter::end_array() {
  if (!writer_.end_array()) return false;
  AfterContainerEnd();
  return true;
}

bool DocumentCutter::parse_error(std::size_t position, const std::string& token,
                                 const nlohmann::detail::exception& error) {
  return writer_.parse_error(position, token, error);
}

void DocumentCutter::Finish() {
  // Without a reordering the offsets noted during the pass already hold, and the second scan is
  // saved.
  if (!root_reordered_) return;
  // The document's members were put in key order, so the lists moved: find them again.
  const auto layout = ScanCanonicalObject(cut_.text_);
  for (std::size_t l = 0; l < cut_.lists_.size(); ++l) {
    CutWorkspace::ListLayout& list = cut_.lists_[l];
    if (!list.present) continue;
    const TopLevelMember* member = layout ? layout->Find(kClassListMembers[l]) : nullptr;
    if (member == nullptr) {  // cannot happen for text the writer wrote; cut nothing
      list.entries.clear();
      list.is_array = false;
      continue;
    }
    list.value_begin = member->value_begin;
    list.value_end = member->value_end;
  }
}

std::expected<CutWorkspace, JsonTextFailure> CutDocumentText(std::string_view text,
                                                             const JsonBudget& budget) {
  // The parser takes a NUL byte as the end of its input, so without this check `{}` followed by
  // NUL and other text would be accepted.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return std::unexpected(JsonTextFailure::kNotJson);
  }
  CutWorkspace cut;
  DocumentCutter cutter(cut, budget, text.size());
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &cutter)) {
    // The parse also stops when the writer refuses a value, and then its own reason is passed on;
    // with no reason recorded, the text is reported as not JSON.
    return std::unexpected(cutter.failure() == JsonTextFailure::kNone ? JsonTextFailure::kNotJson
                                                                      : cutter.failure());
  }
  cutter.Finish();
  return cut;
}

}  // namespace kelvora
