// Random JSON values for tests that check a fast path against the plain one: numbers of every
// size, texts with escapes, multi-byte characters and the member names the code looks for,
// nested arrays and objects. Deterministic for a seed.
#pragma once

#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace kelvora::testing {

class RandomJson {
 public:
  explicit RandomJson(unsigned seed) : random_(seed) {}

  nlohmann::json Value(int depth) {
    switch (Pick(depth > 3 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return Pick(2) == 0;
      case 2:
        return static_cast<std::int64_t>(random_());
      case 3:
        return static_cast<std::uint64_t>(random_()) << Pick(64);
      case 4: {
        std::uniform_real_distribution<double> real(-1e6, 1e6);
        const double scale[] = {1, 1e-300, 1e300, 1e-7, 1e20};
        return real(random_) * scale[Pick(5)];
      }
      case 5:
        return String();
      case 6: {
        nlohmann::json array = nlohmann::json::array();
        for (int i = Pick(4); i > 0; --i) array.push_back(Value(depth + 1));
        return array;
      }
      default: {
        nlohmann::json object = nlohmann::json::object();
        for (int i = Pick(5); i > 0; --i) object[String()] = Value(depth + 1);
        return object;
      }
    }
  }

  std::string String() {
    static const char* pieces[] = {"a",         "b",        "\"",           "\\",
                                   "\n",        "\x01",     "\x1f",         "/",
                                   "\x7f",      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                   "attendance"};
    std::string text;
    for (int i = Pick(5); i > 0; --i) text += pieces[Pick(std::size(pieces))];
    return text;
  }

  int Pick(std::size_t n) { return static_cast<int>(random_() % n); }

 private:
  std::mt19937_64 random_;
};

}  // namespace kelvora::testing
