// A device's media codecs files as Android reads them, for `zq7sim capabilities --check`.

#include <algorithm>
#include <cctype>
#include <string>

#include "capabilities/CapabilitiesCheck.h"
#include "capabilities/XmlDocument.h"
#include "reading/CheckedJson.h"

namespace zq7tool {
namespace {

using checkedjson::inputName;

// Stops the reading: the fault at an element of a file.
struct FileFault {
    // Thrown by the reading code at any depth and caught in readMediaCodecs(), which hands this
    // text to the caller as the error.
    std::string line;  // whole, with the file's name and the position
};

// Being noreturn, it lets callers test an attribute pointer for null, call this, and use the
// pointer on the next line without an else branch.
[[noreturn]] void fault(const std::string& source, const XmlElement& at,
                        const std::string& message) {
    throw FileFault{xmlFault(source, at, message)};
}

// A whole number in 1..max, digits only.
uint32_t whole(const std::string& source, const XmlElement& at, const std::string& what,
               const std::string& text, uint64_t max) {
    uint64_t v = 0;
    // Ten digits at most keep the sum far below the 64-bit limit, so the loop cannot overflow and
    // the range test afterwards is exact. Empty text, signs and spaces are refused; leading zeros
    // pass, so "060" is 60.
    bool ok = !text.empty() && text.size() <= 10;
    for (char c : text) {
        ok = ok && c >= '0' && c <= '9';
        if (ok) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || v < 1 || v > max) {
        fault(source, at,
              what + " must be a whole number from 1 to " + std::to_string(max) + ", got \"" +
                      text + "\"");
    }
    return static_cast<uint32_t>(v);
}

// Java's Integer.parseInt, as Android reads concurrent-instances: an optional sign and digits
// within 32 bits; false otherwise.
bool javaInt(const std::string& text, int64_t& out) {
    // `i` skips one sign if there is one. If nothing follows it the text is refused, which covers
    // both "" and a lone "-", and makes the later look at text[0] valid.
    size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (i == text.size() || text.size() - i > 10) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    v = text[0] == '-' ? -v : v;
    // The value is gathered in 64 bits and tested after the sign is applied, so "-2147483648" is
    // accepted while "2147483648" is not. `out` is written on success alone, which lets callers
    // keep a value they set before.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = v;
    return true;
}

// The parser's parseBoolean: true, yes, y (any case) or a number not 0.
bool parserBoolean(const std::string* text) {
    // A missing attribute and an empty one both count as false. For `enabled` that matters: absent
    // leaves the codec as it was, since codec() does not call this then, but enabled="" disables
    // it.
    if (text == nullptr || text->empty()) return false;
    std::string s = *text;
    // The parameter is an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for bytes outside ASCII.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    if (s == "true" || s == "yes" || s == "y") return true;
    int64_t v = 0;
    return javaInt(s, v) && v != 0;
}

bool startsWith(const std::string& s, const std::string& head) {
    return s.rfind(head, 0) == 0;
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The size test guards the subtraction, which would wrap around for a string shorter than the
    // tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A limit as the codec holds it once read: the last one of a name counts, where the first stood.
struct LimitEntry {
    std::string name;
    std::string source;
    unsigned long line = 0;
    // `isPoint` tells that `point` is filled and `hasConcurrent` that `concurrent` is.
    // Reader::limit() stores an entry just when it sets one of the two.
    bool isPoint = false;
    DeclaredPoint point;
    bool hasConcurrent = false;
    int64_t concurrent = 0;
};

// One media type of a codec, with the limits read for it. Reader creates it by listing the values
// in member order, so a member added or moved here must be matched at those places.
struct TypeEntry {
    std::string name;
    std::string source;
    unsigned long line = 0;
    std::vector<LimitEntry> limits;
    bool secureRequired = false;
};

// A codec gathered from all the files read, changed by later update elements and turned into one
// DeclaredCodec per type at the end. `source` and `line` stay those of the element that first
// added it.
struct CodecEntry {
    std::string name;
    bool encoder = false;
    bool enabled = true;
    bool softwareAttribute = false;
    std::string source;
    unsigned long line = 0;
    std::string disabledSource;  // where enabled="false" was last given
    unsigned long disabledLine = 0;
    std::vector<TypeEntry> types;
};

// Where in a file the children being read stand, which decides the tags that count. Settings and
// the two codec lists belong to Top, MediaCodec to the other two, and Include to all three.
enum class Section { Top, Decoders, Encoders };

// Builds the list of codecs by walking the files in the order Android's parser would. Call top()
// for each top file, then finish() once: codecs, settings and notes gather across the files, so a
// later file can update what an earlier one declared. Problems Android passes over become notes;
// those that stop the reading are thrown as FileFault. The reader function is held by reference
// and must outlive this object.
class Reader {
  public:
    explicit Reader(const ReadFileText& read) : mRead(read) {}

    void top(const std::string& path) {
        const XmlElement root = parseFile(path);
        if (root.name != "MediaCodecs") {
            fault(inputName(path), root,
                  "the root element is <" + root.name + ">, expected <MediaCodecs>" +
                          (root.name == "Included"
                                   ? " (an <Included> file is read through a top file's <Include>)"
                                   : ""));
        }
        // The path stays on the stack while its children are read, so that include() can see which
        // files are still open.
        mStack.push_back(path);
        section(root, Section::Top, path);
        mStack.pop_back();
    }

    // The codecs as Android lists them, and the setting's default.
    void finish(MediaCodecsFile& out) {
        // Runs after all files are read, because a later file may still disable a codec, change a
        // limit or replace the setting. A codec with several types gives one entry for each. The
        // notes are moved out, so a second call would lose them.
        for (const CodecEntry& c : mCodecs) {
            if (!c.enabled) {
                note(c.disabledSource, c.disabledLine, c.name,
                     "enabled=\"false\": Android does not list it, nothing tests it");
                continue;
            }
            for (const TypeEntry& t : c.types) out.codecs.push_back(declared(c, t));
        }
        out.notes = std::move(mNotes);
    }

  private:
    // `includedAt`: the Include element that names it, in `includingSource`.
    XmlElement parseFile(const std::string& path, const XmlElement* includedAt = nullptr,
                         const std::string& includingSource = "") {
        std::string text;
        std::string error;
        if (!mRead(path, text, error)) {
            // A file that cannot be read is reported at the Include that asked for it, since that
            // is the line to correct. A syntax error below is reported as the parser gives it,
            // from within the included file.
            if (includedAt != nullptr) fault(includingSource, *includedAt, error);
            throw FileFault{error};
        }
        XmlElement root;
        if (!parseXml(text, inputName(path), root, error)) throw FileFault{error};
        return root;
    }

    void note(const std::string& source, unsigned long line, const std::string& who,
              const std::string& text) {
        mNotes.push_back(FileNote{source, line, who, text});
    }

    void unrecognized(const std::string& source, const XmlElement& e) {
        note(source, e.line, "<" + e.name + ">", "Ignoring unrecognized tag <" + e.name + ">");
    }

    // The children of `parent` as the parser takes them in `where`.
    void section(const XmlElement& parent, Section where, const std::string& path) {
        // `source` is the name shown in messages, while `path` is passed on unchanged because
        // include() derives the directory of the next file from it.
        const std::string source = inputName(path);
        for (const XmlElement& e : parent.children) {
            if (e.name == "Include") {
                // `where` goes along, so an Include inside Decoders has its MediaCodec elements
                // read as decoders, whatever the root of the included file is called.
                include(e, where, path);
            } else if (where == Section::Top && e.name == "Settings") {
                settings(e, source);
            } else if (where == Section::Top && (e.name == "Decoders" || e.name == "Encoders")) {
                section(e, e.name == "Decoders" ? Section::Decoders : Section::Encoders, path);
            } else if (where != Section::Top && e.name == "MediaCodec") {
                codec(e, where == Section::Encoders, source);
            } else {
                unrecognized(source, e);
            }
        }
    }

    // The included file's content counts where the Include stands.
    void include(const XmlElement& e, Section where, const std::string& path) {
        const std::string source = inputName(path);
        const std::string* href = e.attribute("href");
        if (href == nullptr) fault(source, e, "<Include> needs an href attribute");
        // The parser's own rule: [a-zA-Z0-9_.] only, media_codecs_*.xml.
        const bool named = std::all_of(href->begin(), href->end(),
                                       [](unsigned char c) {
                                           // Neither '/' nor '-' passes, so an included file is
                                           // looked for in the directory of the file that names it
                                           // and nowhere else.
                                           return std::isalnum(c) || c == '_' || c == '.';
                                       }) &&
                           startsWith(*href, "media_codecs_") && endsWith(*href, ".xml");
        if (!named) {
            note(source, e.line, "<Include>", "invalid include file name: " + *href);
            return;
        }
        const size_t slash = path.rfind('/');
        // Keeps the directory with its slash: "etc/media_codecs.xml" including
        // "media_codecs_a.xml" gives "etc/media_codecs_a.xml". Without a slash, or for "-", the
        // bare name is used.
        const std::string included =
                (path == "-" || slash == std::string::npos ? "" : path.substr(0, slash + 1)) +
                *href;
        // Just the files still open are compared, so including one file twice side by side is no
        // loop. Its codecs are then noted as already existing the second time.
        if (std::find(mStack.begin(), mStack.end(), included) != mStack.end()) {
            std::string chain;
            for (const std::string& p : mStack) chain += inputName(p) + " includes ";
            fault(source, e, "an include loop: " + chain + *href);
        }
        // The stack also holds the top file, so the constant counts the levels below it: with a
        // depth of 2, a top file may include a file that includes another, and a third level is
        // refused.
        if (mStack.size() > kMaxIncludeDepth) {
            fault(source, e,
                  "includes nest deeper than " + std::to_string(kMaxIncludeDepth) + " files");
        }
        // Counts over the whole life of the Reader, all top files together. The depth limit alone
        // would not bound the work, since a few levels that each include several files multiply
        // quickly.
        if (++mIncluded > kMaxIncludedFiles) {
            fault(source, e,
                  "more than " + std::to_string(kMaxIncludedFiles) + " included files in all");
        }
        const XmlElement root = parseFile(included, &e, source);
        if (root.name != "Included" && root.name != "MediaCodecs") {
            fault(inputName(included), root,
                  "the root element is <" + root.name + ">, expected <Included>");
        }
        mStack.push_back(included);
        section(root, where, included);
        mStack.pop_back();
    }

    void settings(const XmlElement& parent, const std::string& source) {
        for (const XmlElement& e : parent.children) {
            // Other elements and other settings are passed over without a note, since nothing here
            // depends on them.
            if (e.name != "Setting") continue;
            const std::string* name = e.attribute("name");
            const std::string* value = e.attribute("value");
            if (name == nullptr || *name != "max-concurrent-instances" || value == nullptr) {
                continue;
            }
            // The last one read counts, for every codec: Android reads it once all is read.
            mSetting = *value;
            mSettingSource = source;
            mSettingLine = e.line;
        }
    }

    // The pointer refers into mCodecs and holds until the next codec is added, which may move the
    // whole vector.
    CodecEntry* find(const std::string& name) {
        for (CodecEntry& c : mCodecs) {
            if (c.name == name) return &c;
        }
        return nullptr;
    }

    // Adds a new codec or updates a known one. First it settles which entry and which type the
    // element speaks of, returning with a note where the update flag does not fit; just after that
    // does it change attributes and limits. `own` stays null when the types are given as Type
    // children, which then carry their own limits.
    void codec(const XmlElement& e, bool encoder, const std::string& source) {
        const std::string* name = e.attribute("name");
        if (name == nullptr) fault(source, e, "<MediaCodec> needs a name attribute");
        const bool updating = parserBoolean(e.attribute("update"));
        const std::string* type = e.attribute("type");
        std::vector<const XmlElement*> typeChildren;
        for (const XmlElement& c : e.children) {
            // Gathered before anything else because their presence decides how the rest is read:
            // it makes a type attribute unnecessary and bars limits placed directly in the
            // MediaCodec.
            if (c.name == "Type") typeChildren.push_back(&c);
        }
        CodecEntry* codec = find(*name);
        TypeEntry* own = nullptr;  // the type the MediaCodec's own limits go to
        if (codec == nullptr) {
            if (updating) {
                note(source, e.line, *name, "cannot update non-existing codec");
                return;
            }
            if (type == nullptr && typeChildren.empty()) {
                fault(source, e, "<MediaCodec> needs a type attribute");
            }
            mCodecs.push_back(CodecEntry());
            // The pointer is taken after push_back, since adding an entry may move the earlier
            // ones.
            codec = &mCodecs.back();
            codec->name = *name;
            codec->encoder = encoder;
            codec->source = source;
            codec->line = e.line;
            if (type != nullptr) {
                codec->types.push_back(TypeEntry{*type, source, e.line, {}, false});
                own = &codec->types.back();
            }
        } else if (!updating) {
            // The first declaration of a name stands. The whole second element is dropped,
            // including its limits, unless it carries a true update attribute.
            note(source, e.line, *name, "cannot add existing codec");
            return;
        } else if (type != nullptr) {
            own = findType(*codec, *type);
            if (own == nullptr) {
                note(source, e.line, *name, "cannot update non-existing type for codec");
                return;
            }
        } else if (typeChildren.empty()) {
            // An update that names no type is clear just when the codec has exactly one. With
            // several, or none, there is no telling which is meant, and the element is skipped.
            if (codec->types.size() != 1) {
                note(source, e.line, *name, "cannot update codec with multiple types");
                return;
            }
            own = &codec->types.front();
        }
        if (const std::string* enabled = e.attribute("enabled")) {
            // The place is recorded for either value, but finish() reads it just for a disabled
            // codec. As the last attribute read also decides `enabled`, the place is then the one
            // that disabled it.
            codec->enabled = parserBoolean(enabled);
            codec->disabledSource = source;
            codec->disabledLine = e.line;
        }
        for (const XmlElement& c : e.children) {
            if (c.name == "Attribute") {
                const std::string* a = c.attribute("name");
                if (a != nullptr && *a == "software-codec") codec->softwareAttribute = true;
            } else if (c.name == "Alias") {
                const std::string* alias = c.attribute("name");
                if (alias != nullptr) {
                    note(source, c.line, *alias,
                         "an alias of " + *name + ": aliases are not tested");
                }
            } else if (c.name == "Limit") {
                if (!typeChildren.empty() || own == nullptr) {
                    note(source, c.line, *name, "ignoring Limit specified outside of a Type");
                } else {
                    limit(c, *own, *name, source);
                }
            } else if (c.name == "Feature" && own != nullptr && typeChildren.empty()) {
                feature(c, *own);
            }
        }
        // Type children come last on purpose: adding a type may move the vector that `own` points
        // into, so `own` must not be used after this.
        for (const XmlElement* t : typeChildren) typeElement(*t, *codec, updating, source);
    }

    static TypeEntry* findType(CodecEntry& codec, const std::string& type) {
        for (TypeEntry& t : codec.types) {
            if (t.name == type) return &t;
        }
        return nullptr;
    }

    void typeElement(const XmlElement& e, CodecEntry& codec, bool codecUpdating,
                     const std::string& source) {
        const std::string* name = e.attribute("name");
        if (name == nullptr) fault(source, e, "<Type> needs a name attribute");
        // An update on the MediaCodec holds for all its Type children, so these need no attribute
        // of their own. A child can also ask for an update by itself.
        const bool updating = codecUpdating || parserBoolean(e.attribute("update"));
        TypeEntry* type = findType(codec, *name);
        if (type == nullptr && updating) {
            note(source, e.line, codec.name, "cannot update non-existing type " + *name);
            return;
        }
        if (type != nullptr && !updating) {
            note(source, e.line, codec.name, "cannot add existing type " + *name);
            return;
        }
        if (type == nullptr) {
            codec.types.push_back(TypeEntry{*name, source, e.line, {}, false});
            type = &codec.types.back();
        }
        for (const XmlElement& c : e.children) {
            if (c.name == "Limit") limit(c, *type, codec.name, source);
            if (c.name == "Feature") feature(c, *type);
        }
    }

    static void feature(const XmlElement& e, TypeEntry& type) {
        const std::string* name = e.attribute("name");
        if (name != nullptr && *name == "secure-playback") {
            // The last one read counts, and a missing `required` attribute reads as false, so an
            // update can also withdraw the requirement.
            type.secureRequired = parserBoolean(e.attribute("required"));
        }
    }

    void limit(const XmlElement& e, TypeEntry& type, const std::string& codec,
               const std::string& source) {
        const std::string* nameAttribute = e.attribute("name");
        if (nameAttribute == nullptr) fault(source, e, "<Limit> needs a name attribute");
        const std::string& name = *nameAttribute;
        LimitEntry entry;
        entry.name = name;
        entry.source = source;
        entry.line = e.line;
        if (name == "concurrent-instances") {
            const std::string* max = e.attribute("max");
            if (max == nullptr) {
                note(source, e.line, codec,
                     "limit 'concurrent-instances' with no 'max' attribute: Android reads max=, "
                     "not value=");
                return;
            }
            if (!javaInt(*max, entry.concurrent)) {
                note(source, e.line, codec,
                     "limit 'concurrent-instances' max=\"" + *max +
                             "\" is not a number: Android takes its default");
                return;
            }
            entry.hasConcurrent = true;
        } else if (startsWith(name, "performance-point-") && name != "performance-point-none") {
            entry.isPoint = true;
            entry.point = readPoint(e, name, source);
        } else {
            return;
        }
        for (LimitEntry& l : type.limits) {
            if (l.name == name) {
                l = entry;  // an update changes it where it stood
                return;
            }
        }
        type.limits.push_back(entry);
    }

    // "performance-point-1920x1080" value="60" (60-60) or range="30-60".
    static DeclaredPoint readPoint(const XmlElement& limit, const std::string& name,
                                   const std::string& source) {
        // sizeof counts the terminating zero of the literal, so the 1 takes it off again and
        // "1920x1080" remains. Text without a height, such as "1920x", fails in whole() below.
        const std::string size = name.substr(sizeof("performance-point-") - 1);
        const size_t x = size.find('x');
        if (x == std::string::npos) {
            fault(source, limit, name + ": expected performance-point-WIDTHxHEIGHT");
        }
        DeclaredPoint p;
        p.source = source;
        p.line = limit.line;
        p.width = whole(source, limit, name + ": the width", size.substr(0, x), kMaxDimension);
        p.height = whole(source, limit, name + ": the height", size.substr(x + 1), kMaxDimension);
        std::string low;
        std::string high;
        // `value` wins if both attributes are there. A range "30-60" gives 30 and 60; a range
        // without a dash gives the same rate twice, like a value.
        if (const std::string* value = limit.attribute("value")) {
            low = high = *value;
        } else if (const std::string* range = limit.attribute("range")) {
            const size_t dash = range->find('-');
            low = range->substr(0, dash);
            high = dash == std::string::npos ? low : range->substr(dash + 1);
        } else {
            fault(source, limit, name + ": needs a value attribute");
        }
        const uint64_t maxFps = static_cast<uint64_t>(kMaxFps);
        p.fps = whole(source, limit, name + ": the frame rate", low, maxFps);
        // Keeps maxFps from falling below fps: a range written backwards as "60-30" ends with both
        // at 60.
        p.maxFps = std::max(p.fps, whole(source, limit, name + ": the frame rate", high, maxFps));
        return p;
    }

    DeclaredCodec declared(const CodecEntry& c, const TypeEntry& t) const {
        DeclaredCodec d;
        d.name = c.name;
        d.type = t.name;
        d.source = t.source;
        d.line = t.line;
        d.software = c.softwareAttribute || startsWith(c.name, "c2.android.") ||
                     startsWith(c.name, "OMX.google.");
        d.played = codecOfMimeType(t.name, d.codec);
        const bool secure = t.secureRequired || endsWith(c.name, ".secure");
        // The encoder flag comes from the section the codec was added in and is tested first, so
        // an encoder stays one even if its name ends in ".secure".
        d.kind = c.encoder ? SessionKind::Encoder
                 : secure  ? SessionKind::SecureDecoder
                           : SessionKind::Decoder;
        // Three sources in rising order of weight: the default, the setting for all codecs, and
        // the type's own limit. With a setting of 32 and a limit of 16 the result is 16. The
        // matching source and line are kept at each step.
        int64_t concurrent = kDefaultConcurrentInstances;
        int64_t setting = 0;
        // A setting that is not a number is passed over, leaving the default and its origin in
        // place.
        if (!mSetting.empty() && javaInt(mSetting, setting)) {
            concurrent = setting;
            d.concurrentFrom = ConcurrentFrom::Setting;
            d.concurrentSource = mSettingSource;
            d.concurrentLine = mSettingLine;
        }
        for (const LimitEntry& l : t.limits) {
            if (l.isPoint) d.points.push_back(l.point);
            if (l.hasConcurrent) {
                concurrent = l.concurrent;
                d.concurrentFrom = ConcurrentFrom::Limit;
                d.concurrentSource = l.source;
                d.concurrentLine = l.line;
            }
        }
        // Values below 1 become 1 and large ones the maximum, so a limit of 0 still yields one
        // instance. The flag records that the figure differs from what the file says.
        const int64_t clamped =
                std::clamp<int64_t>(concurrent, 1, static_cast<int64_t>(kMaxConcurrentInstances));
        d.concurrentClamped = clamped != concurrent;
        d.concurrent = static_cast<uint32_t>(clamped);
        // A default has no line of its own, so messages point to where the type was declared.
        if (d.concurrentFrom == ConcurrentFrom::Default) {
            d.concurrentSource = d.source;
            d.concurrentLine = d.line;
        }
        return d;
    }

    const ReadFileText& mRead;
    std::vector<std::string> mStack;  // the files being read, the top one first
    // Include elements followed so far, in all the files; not reset between top files.
    size_t mIncluded = 0;
    std::vector<CodecEntry> mCodecs;
    std::vector<FileNote> mNotes;
    std::string mSetting;  // max-concurrent-instances, as written
    std::string mSettingSource;
    unsigned long mSettingLine = 0;
};

}  // namespace

// Reads the top files in the order given, which matters because later ones can update earlier
// ones. The result is built in a local and moved to `out` at the end, so on failure `out` keeps
// its content and just `error` is set.
bool readMediaCodecs(const std::vector<std::string>& topPaths, const ReadFileText& read,
                     MediaCodecsFile& out, std::string& error) {
    Reader reader(read);
    MediaCodecsFile file;
    try {
        for (const std::string& path : topPaths) {
            file.source += (file.source.empty() ? "" : ", ") + inputName(path);
            reader.top(path);
        }
        reader.finish(file);
    } catch (const FileFault& f) {
        error = f.line;
        return false;
    }
    out = std::move(file);
    return true;
}

bool loadMediaCodecsFiles(const std::vector<std::string>& paths, MediaCodecsFile& out,
                          std::string& error) {
    return readMediaCodecs(
            paths,
            [](const std::string& path, std::string& text, std::string& why) {
                return checkedjson::readWholeFile(path, "media codecs file", text, why);
            },
            out, error);
}

bool parseMediaCodecs(const std::string& text, const std::string& source, MediaCodecsFile& out,
                      std::string& error) {
    return readMediaCodecs(
            {source},
            [&](const std::string& path, std::string& content, std::string& why) {
                // There is one text and no directory behind it, so an Include with a valid name
                // ends here as a file that cannot be opened, and the reading stops with a fault at
                // that Include.
                if (path != source) {
                    why = inputName(path) + ": cannot open the media codecs file";
                    return false;
                }
                content = text;
                return true;
            },
            out, error);
}

}  // namespace zq7tool
