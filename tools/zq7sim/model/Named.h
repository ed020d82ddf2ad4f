#pragma once

// Finding a value by its name among all the values of its kind: a session kind, a codec, a
// media type, a size. The lists and the names stay where they are (Codecs.h, Scenario.h); this
// is only the walk.

#include <string>

namespace zq7tool {

// The value of `values` whose name, `nameOf(value)`, is `name`, in `out`; false with `out`
// untouched when none is.
template <typename Values, typename NameOf, typename T>
bool findNamed(const Values& values, NameOf nameOf, const std::string& name, T& out) {
    for (const auto& value : values) {
        if (name == nameOf(value)) {
            out = value;
            return true;
        }
    }
    return false;
}

}  // namespace zq7tool
