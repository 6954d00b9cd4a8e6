/*
 * Tells date fields apart by comparing only the first word of an instruction, so any switches or
 * formats after it have no effect.
 */
#include "convert/field_names.h"

#include "convert/text.h"

namespace convert {

bool is_createdate_field(std::string_view instruction) {
  return eq_ignore_ascii_case(first_word(instruction), "CREATEDATE");
}

bool is_printdate_field(std::string_view instruction) {
  return eq_ignore_ascii_case(first_word(instruction), "PRINTDATE");
}

bool is_savedate_field(std::string_view instruction) {
  return eq_ignore_ascii_case(first_word(instruction), "SAVEDATE");
}

}  // namespace convert
