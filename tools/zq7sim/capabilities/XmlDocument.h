#pragma once

// A small XML document read whole with expat, the parser Android reads its media codecs files
// with: elements with their attributes, the text directly inside them and where each starts.
//
//   XmlElement root;
//   std::string error;
//   if (!parseXml(text, "media_codecs.xml", root, error)) ...  // "media_codecs.xml:3:7: ..."
//   for (const XmlElement& e : root.children) if (const std::string* v = e.attribute("name")) ...
//
// Bounded for hostile input: at most kMaxXmlBytes of text, kMaxXmlDepth levels of elements and
// kMaxXmlElements elements; a document type declaration (and with it every entity of its own) is
// refused. Memory stays linear in the input. On failure one printable line in `error` (the
// source, line and column, the problem) and `root` untouched. Nothing here writes anywhere.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zq7tool {

constexpr size_t kMaxXmlBytes = 1 << 20;  // as the JSON inputs
constexpr size_t kMaxXmlDepth = 32;
constexpr size_t kMaxXmlElements = 200000;

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    std::vector<XmlElement> children;
    std::string text;  // character data directly inside, entities resolved
    unsigned long line = 0;
    unsigned long column = 0;  // both from 1

    // The attribute's value, null when absent.
    const std::string* attribute(const char* key) const;
    // Every element below this one (depth first, in document order) named `key`.
    std::vector<const XmlElement*> descendants(const char* key) const;
};

bool parseXml(const std::string& text, const std::string& source, XmlElement& root,
              std::string& error);

// A fault found in a parsed document, as one printable line: "source:line:column: message".
std::string xmlFault(const std::string& source, const XmlElement& at, const std::string& message);

}  // namespace zq7tool
