// The packed form a document waits in while its rows are overwritten: read back whole and in
// pieces, across zlib's strides.
#include "cloud/packed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora {
namespace {

// Text that packs like a workspace but is not one repeated byte: numbered entries.
std::string Entries(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += R"({"id":"stu-)" + std::to_string(i * 7919 % 100'003) + R"(","name":"Émilie 漢"},)";
  }
  text.resize(bytes);
  return text;
}

TEST(PackedText, ReadsBackWhatWasPackedWholeAndInPieces) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t piece;
  };
  const Case cases[] = {
      {"empty", 0, 4096},
      {"shorter than a piece", 100, 4096},
      {"pieces across the strides", (std::size_t{3} << 20) + 7, std::size_t{256} << 10},
      {"one piece larger than a stride", (std::size_t{2} << 20) + 1, std::size_t{3} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Entries(c.bytes);
    auto packed = PackedText::Pack(text);
    ASSERT_TRUE(packed) << packed.error();
    EXPECT_EQ(packed->size(), text.size());
    if (text.size() > 4096) {
      EXPECT_LT(packed->packed_size(), text.size() / 4);
    }
    EXPECT_EQ(packed->Unpack().value_or("failed"), text);

    PackedText::Reader reader(*packed);
    std::string read;
    for (;;) {
      auto piece = reader.Next(c.piece);
      ASSERT_TRUE(piece) << piece.error();
      if (piece->empty()) break;
      EXPECT_TRUE(piece->size() == c.piece || read.size() + piece->size() == text.size());
      read.append(*piece);
    }
    EXPECT_EQ(read, text);
  }
}

}  // namespace
}  // namespace kelvora
