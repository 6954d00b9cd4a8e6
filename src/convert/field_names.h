// Recognising field kinds by the first word of a field instruction.
#pragma once

#include <string_view>

namespace convert {

// True when the instruction's first word (words separated by Unicode white
// space) is CREATEDATE, ignoring ASCII case; false without words.
bool is_createdate_field(std::string_view instruction);

// The same test for PRINTDATE.
bool is_printdate_field(std::string_view instruction);

// The same test for SAVEDATE.
bool is_savedate_field(std::string_view instruction);

}  // namespace convert
