// Lines and fields of netlist text: the splitting rules shared by the reader and the cutter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tubeverra::circuit {

// Lines at "\n", a closing "\r" dropped; a final "\n" starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);
// Without leading and trailing white space (Unicode white space).
std::string_view trim(std::string_view s);
// Everything from the first ";" or "#" dropped, then trimmed.
std::string_view clean_line(std::string_view line);
// Fields separated by runs of white space.
std::vector<std::string_view> split_fields(std::string_view s);
// Fields joined with single blanks.
std::string join_fields(const std::vector<std::string_view>& fields, std::size_t from = 0);

}  // namespace tubeverra::circuit
