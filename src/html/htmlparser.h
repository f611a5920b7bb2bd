#pragma once

#include <string>
#include <string_view>

#include "html/htmlnode.h"

// Tolerant HTML parser: any byte string gives a document root (an element tagged "root"); markup left
// open is closed by a few implicit rules, style and script elements below the top level are moved to
// the front of the root, and text between "{{" and "}}" becomes interpolated text nodes.
HtmlNodePtr parseHtml(std::string_view text);

// Decodes the five named character references and decimal and hexadecimal numeric ones.
std::string html_entity_decode(std::string_view text);
