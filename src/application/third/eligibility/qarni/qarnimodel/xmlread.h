// Reading the exchange's XML: elements matched by their local name (the prefix dropped, letter
// case kept), a text taken from the element's own character data, and the error texts of a
// reply that does not read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "infra/errors/errors.h"

namespace qarnimodel {

// The name after the prefix ("soapenv:Body" -> "Body").
std::string_view LocalName(const pugi::xml_node& node);

// The element's own character data and CDATA, child elements left out.
std::string OwnText(const pugi::xml_node& node);

// Calls fn for every child element whose local name is name, in document order.
void EachChild(const pugi::xml_node& node, std::string_view name, const std::function<void(const pugi::xml_node&)>& fn);

// Parses text and checks that its first element is called root. Errors: "EOF" without any
// element, "XML syntax error on line N: ..." for broken text, "expected element type <root> but
// have <name>" for another root. On success root_out is that element.
errors::Err ParseRoot(std::string_view text, std::string_view root, pugi::xml_document& doc, pugi::xml_node& root_out);

// A flag as the exchange writes it (1/t/T/TRUE/true/True and 0/f/F/FALSE/false/False, blanks
// around it ignored); an empty text is false.
errors::Err ParseFlag(const std::string& text, bool& out);
// A decimal integer, blanks around it ignored; an empty text is 0.
errors::Err ParseInteger(const std::string& text, int64_t& out);

}  // namespace qarnimodel
