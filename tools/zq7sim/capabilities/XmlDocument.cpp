// An XML document read whole with expat (see XmlDocument.h).

#include "capabilities/XmlDocument.h"

#include <expat.h>

#include <memory>
#include <type_traits>

#include "model/Printable.h"

namespace zq7tool {
namespace {

// The document as expat hands it over, one element at a time. Runs on the parsing thread only.
class Builder {
  public:
    explicit Builder(XML_Parser parser) : mParser(parser) {}

    XmlElement root;
    std::string fault;  // why the builder stopped the parser, empty when it did not

    // Expat calls plain C functions, so these static members recover the builder from the user
    // data pointer set in parseXml.
    static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Builder*>(self)->onStart(name, attributes);
    }
    static void XMLCALL end(void* self, const XML_Char*) { static_cast<Builder*>(self)->onEnd(); }
    static void XMLCALL characters(void* self, const XML_Char* s, int length) {
        Builder* b = static_cast<Builder*>(self);
        // Expat may deliver one run of text in several pieces, without a terminating null, so each
        // piece is appended by length.
        if (!b->mOpen.empty()) b->mOpen.back()->text.append(s, static_cast<size_t>(length));
    }
    // Stops as the declaration begins, before any entity it defines could be expanded.
    static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        static_cast<Builder*>(self)->stop("a document type declaration is not allowed");
    }

  private:
    void onStart(const XML_Char* name, const XML_Char** attributes) {
        // The check precedes the push: with 32 elements open, a 33rd level is refused and nothing
        // is added.
        if (mOpen.size() >= kMaxXmlDepth) {
            stop("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
            return;
        }
        if (++mElements > kMaxXmlElements) {
            stop("more than " + std::to_string(kMaxXmlElements) + " elements");
            return;
        }
        // With nothing open this is the document's root; expat itself rejects a second one.
        XmlElement* e = &root;
        if (!mOpen.empty()) {
            mOpen.back()->children.emplace_back();
            e = &mOpen.back()->children.back();
        }
        e->name = name;
        e->line = XML_GetCurrentLineNumber(mParser);
        // Expat counts columns from 0 but lines from 1, so only the column is shifted.
        e->column = XML_GetCurrentColumnNumber(mParser) + 1;
        // Expat passes names and values alternately in one array ended by a null.
        for (size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
            e->attributes.emplace_back(attributes[i], attributes[i + 1]);
        }
        // Children are only added to the innermost open element, so a vector that holds an
        // open element never grows while it is open and the pointers stay valid.
        mOpen.push_back(e);
    }

    void onEnd() {
        // Expat can still report the end of an empty element whose start stopped the parser. That
        // pops the parent, which does no harm because the parse has already failed and the tree is
        // dropped.
        if (!mOpen.empty()) mOpen.pop_back();
    }

    void stop(const std::string& why) {
        // Keeps the first reason, as callbacks may still arrive after the parser is told to stop.
        if (fault.empty()) fault = why;
        // XML_FALSE makes the stop final rather than resumable, so XML_Parse returns an error.
        XML_StopParser(mParser, XML_FALSE);
    }

    XML_Parser mParser;
    std::vector<XmlElement*> mOpen;  // from the root to the innermost open element
    size_t mElements = 0;
};

}  // namespace

const std::string* XmlElement::attribute(const char* key) const {
    for (const auto& a : attributes) {
        if (a.first == key) return &a.second;
    }
    return nullptr;
}

// Uses its own stack instead of recursion. Children are pushed last to first, so for children a
// and b, a is popped first along with all below it. The pointers hold only while the tree is
// unchanged.
std::vector<const XmlElement*> XmlElement::descendants(const char* key) const {
    std::vector<const XmlElement*> found;
    std::vector<const XmlElement*> pending = {this};
    while (!pending.empty()) {
        const XmlElement* e = pending.back();
        pending.pop_back();
        if (e != this && e->name == key) found.push_back(e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            pending.push_back(&*it);
    }
    return found;
}

bool parseXml(const std::string& text, const std::string& source, XmlElement& root,
              std::string& error) {
    // Besides limiting memory, this bound keeps the size within an int for the cast passed to
    // XML_Parse.
    if (text.size() > kMaxXmlBytes) {
        error = printable(source + ": larger than " + std::to_string(kMaxXmlBytes) + " bytes");
        return false;
    }
    // Frees the parser on every return path.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> owned(
            XML_ParserCreate(nullptr), XML_ParserFree);
    XML_Parser parser = owned.get();
    if (parser == nullptr) {
        error = printable(source + ": out of memory for the XML parser");
        return false;
    }
    Builder builder(parser);
    XML_SetUserData(parser, &builder);
    XML_SetElementHandler(parser, Builder::start, Builder::end);
    XML_SetCharacterDataHandler(parser, Builder::characters);
    XML_SetStartDoctypeDeclHandler(parser, Builder::doctype);
    // The whole text goes in as one final chunk, so a document cut short is an error rather than a
    // wait for more.
    const XML_Status status =
            XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    bool ok = status == XML_STATUS_OK && builder.fault.empty();
    if (!ok) {
        // The builder's reason comes first, since after a stop expat's own error says only that
        // parsing was aborted.
        const std::string why =
                builder.fault.empty() ? XML_ErrorString(XML_GetErrorCode(parser)) : builder.fault;
        error = printable(source + ":" + std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
                          std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " + why);
    }
    // The caller's root is touched only on success. The builder's open-element pointers are not
    // used after the move.
    if (ok) root = std::move(builder.root);
    return ok;
}

// Uses the position stored in the element, so it works after the parser is gone.
std::string xmlFault(const std::string& source, const XmlElement& at, const std::string& message) {
    return printable(source + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                     ": " + message);
}

}  // namespace zq7tool
