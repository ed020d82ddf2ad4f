#include "ZQ7Resource.h"

// Out of line, so that the interface's vtable and type information live in the library.
ZQ7Resource::~ZQ7Resource() = default;
