// JSON value model and the one text writer/reader of every protocol message and JSON file.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pdv {

using Json = nlohmann::ordered_json;

// Compact text with ", " between members, ": " after keys, ASCII-only output with lower-case
// \uXXXX escapes, integers as integers and reals in shortest round-trip form ("10.0", "1e-05").
// Throws std::invalid_argument for NaN/infinity and for strings that are not valid UTF-8.
std::string json_dump(const Json& value);
void json_dump_to(const Json& value, std::string& out);

// Parses UTF-8 JSON text keeping member order and integer/real apart.
// Throws std::invalid_argument (with a readable message) on any syntax or encoding error and on
// nesting deeper than 64 levels.
Json json_parse(std::string_view text);

// Same, without throwing: returns false and leaves `out` untouched on error.
bool json_try_parse(std::string_view text, Json& out, std::string* error = nullptr);

// Shortest round-trip text of a finite double in the writer's style.
std::string json_real_text(double v);

} // namespace pdv
