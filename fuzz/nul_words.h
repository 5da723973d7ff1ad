// A command line from fuzz input: the program's name, then the input's NUL-separated words
// (at most 64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> nul_words(const char* program, const std::uint8_t* data,
                                          std::size_t size) {
  std::vector<std::string> words{program};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  return words;
}
