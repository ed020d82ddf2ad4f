// A media codecs file as Android reads it, for `zq7sim capabilities --check`.

#include <string>

#include "capabilities/CapabilitiesCheck.h"
#include "capabilities/XmlDocument.h"
#include "reading/CheckedJson.h"

namespace zq7tool {
namespace {

// Stops the reading: the fault at an element.
struct FileFault {
    // Borrowed from the parsed tree, which must outlive the handler; parseMediaCodecs therefore
    // declares its root outside the try block.
    const XmlElement* at;
    std::string message;
};

// Being noreturn, it lets callers use a pointer straight after their null check without an else
// branch.
[[noreturn]] void fault(const XmlElement& at, const std::string& message) {
    throw FileFault{&at, message};
}

// A whole number in 1..max, digits only.
uint32_t whole(const XmlElement& at, const std::string& what, const std::string& text,
               uint64_t max) {
    uint64_t v = 0;
    // Ten digits at most keep v below 10^10, so the sum below cannot overflow 64 bits. Leading
    // zeros count towards the ten: "0000000060" reads as 60.
    bool ok = !text.empty() && text.size() <= 10;
    for (char c : text) {
        // Once a character fails, ok stays false and v stops changing, so later digits cannot
        // rescue the text.
        ok = ok && c >= '0' && c <= '9';
        if (ok) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || v < 1 || v > max) {
        fault(at, what + " must be a whole number from 1 to " + std::to_string(max) + ", got \"" +
                          text + "\"");
    }
    // Loses nothing as long as the caller's max fits in 32 bits.
    return static_cast<uint32_t>(v);
}

const std::string& requiredAttribute(const XmlElement& e, const char* key) {
    const std::string* v = e.attribute(key);
    if (v == nullptr) fault(e, "<" + e.name + "> needs a " + key + " attribute");
    return *v;
}

// "performance-point-1920x1080" value="60" (or range="30-60": the upper end counts).
DeclaredPoint readPoint(const XmlElement& limit, const std::string& name) {
    // sizeof counts the terminating null, hence the minus one. "performance-point-1920x1080"
    // leaves "1920x1080", split at index 4 into "1920" and "1080".
    const std::string size = name.substr(sizeof("performance-point-") - 1);
    // Splits at the first x; a second one ends up in the height, as in "1080x2", and whole refuses
    // it there.
    const size_t x = size.find('x');
    if (x == std::string::npos) {
        fault(limit, name + ": expected performance-point-WIDTHxHEIGHT");
    }
    DeclaredPoint p;
    p.line = limit.line;
    p.width = whole(limit, name + ": the width", size.substr(0, x), kMaxDimension);
    p.height = whole(limit, name + ": the height", size.substr(x + 1), kMaxDimension);
    std::string rate;
    // When both attributes are present, value wins and range is not looked at.
    if (const std::string* value = limit.attribute("value")) {
        rate = *value;
    } else if (const std::string* range = limit.attribute("range")) {
        // Without a dash, find returns npos and adding one wraps to 0, so the whole text is kept:
        // "30-60" gives "60", and "60" stays "60".
        rate = range->substr(range->find('-') + 1);
    } else {
        fault(limit, name + ": needs a value attribute");
    }
    p.fps = whole(limit, name + ": the frame rate", rate, static_cast<uint64_t>(kMaxFps));
    return p;
}

// The limits and features of a MediaCodec or Type element, added to `codec`.
void readLimits(const XmlElement& e, DeclaredCodec& codec, bool& secure) {
    for (const XmlElement& c : e.children) {
        if (c.name == "Feature") {
            const std::string* name = c.attribute("name");
            const std::string* required = c.attribute("required");
            // The flag is only ever raised here. A feature that is not required does not undo a
            // ".secure" name or an earlier element's feature.
            if (name != nullptr && *name == "secure-playback" && required != nullptr &&
                *required == "true") {
                secure = true;
            }
            continue;
        }
        if (c.name != "Limit") continue;
        const std::string& name = requiredAttribute(c, "name");
        if (name == "concurrent-instances") {
            // max is preferred, and value is the fallback when max is absent.
            const std::string* max = c.attribute("max");
            if (max == nullptr) max = c.attribute("value");
            if (max == nullptr) fault(c, "concurrent-instances needs a max attribute");
            // A later limit replaces an earlier one, so a Type's own count overrides its
            // MediaCodec's. Performance points are appended instead, and both elements' points add
            // up.
            codec.concurrent = whole(c, "concurrent-instances max", *max, kMaxConcurrentInstances);
            codec.concurrentGiven = true;
            codec.concurrentLine = c.line;
        } else if (name.rfind("performance-point-", 0) == 0 && name != "performance-point-none") {
            codec.points.push_back(readPoint(c, name));
        }
    }
}

// The size test must come first, because the subtraction would wrap for a tail longer than the
// string.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A type attribute and each Type child give an entry of their own, so an element with the
// attribute and two children yields three.
void readCodec(const XmlElement& e, bool encoders, MediaCodecsFile& out) {
    const std::string& name = requiredAttribute(e, "name");
    std::vector<const XmlElement*> types;
    for (const XmlElement& c : e.children) {
        if (c.name == "Type") types.push_back(&c);
    }
    const std::string* type = e.attribute("type");
    if (type == nullptr && types.empty()) fault(e, "<MediaCodec> needs a type attribute");
    // One entry per type: the MediaCodec's own limits, then the Type's.
    auto add = [&](const std::string& mime, const XmlElement* typeElement) {
        DeclaredCodec codec;
        codec.name = name;
        codec.type = mime;
        codec.line = typeElement != nullptr ? typeElement->line : e.line;
        // Starts afresh for each entry, so a secure feature inside one Type does not mark its
        // siblings.
        bool secure = endsWith(name, ".secure");
        readLimits(e, codec, secure);
        if (typeElement != nullptr) readLimits(*typeElement, codec, secure);
        // A type the model has no codec for still gets an entry, with played false.
        codec.played = codecOfMimeType(mime, codec.codec);
        // Encoders are decided first: an encoder with a secure name or feature is still a plain
        // Encoder.
        codec.kind = encoders ? SessionKind::Encoder
                     : secure ? SessionKind::SecureDecoder
                              : SessionKind::Decoder;
        out.codecs.push_back(std::move(codec));
    };
    if (type != nullptr) add(*type, nullptr);
    for (const XmlElement* t : types) add(requiredAttribute(*t, "name"), t);
}

}  // namespace

bool parseMediaCodecs(const std::string& text, const std::string& source, MediaCodecsFile& out,
                      std::string& error) {
    XmlElement root;
    if (!parseXml(text, source, root, error)) return false;
    // Filled apart from out and moved there only after the whole tree has been read, so a fault
    // halfway leaves the caller's result as it was.
    MediaCodecsFile file;
    file.source = source;
    try {
        if (root.name != "MediaCodecs") {
            fault(root, "the root element is <" + root.name + ">, expected <MediaCodecs>");
        }
        for (const XmlElement& group : root.children) {
            // Other groups under the root are skipped without a fault, as are children other than
            // MediaCodec inside these two.
            if (group.name != "Decoders" && group.name != "Encoders") continue;
            for (const XmlElement& e : group.children) {
                if (e.name == "MediaCodec") readCodec(e, group.name == "Encoders", file);
            }
        }
    } catch (const FileFault& f) {
        // Formatted here while root is still alive, since the fault points into it.
        error = xmlFault(source, *f.at, f.message);
        return false;
    }
    out = std::move(file);
    return true;
}

bool loadMediaCodecsFile(const std::string& path, MediaCodecsFile& out, std::string& error) {
    return checkedjson::loadWhole(path, "media codecs file", out, error, parseMediaCodecs);
}

}  // namespace zq7tool
