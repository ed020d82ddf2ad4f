#pragma once

// Track-event categories. A program (or library) lists its categories once with
// PERFETTO_DEFINE_CATEGORIES in a header and provides their storage with
// PERFETTO_TRACK_EVENT_STATIC_STORAGE in one source file (see track_event.h).

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace perfetto {

// One category: a name, a description shown by tools, and up to four tags. Categories tagged
// "slow" or "debug" are off unless a recording names them.
class Category {
  public:
    static constexpr size_t kMaxTags = 4;

    constexpr explicit Category(const char* name_) : name(name_) {}

    constexpr Category SetDescription(const char* description_) const {
        Category category(*this);
        category.description = description_;
        return category;
    }

    template <typename... Tags>
    constexpr Category SetTags(Tags&&... tags_) const {
        static_assert(sizeof...(Tags) <= kMaxTags, "too many tags");
        Category category(*this);
        const char* list[] = {tags_..., nullptr};
        for (size_t i = 0; i < sizeof...(Tags); ++i) category.tags[i] = list[i];
        return category;
    }

    const char* name = nullptr;
    const char* description = nullptr;
    const char* tags[kMaxTags] = {};
};

namespace internal {

constexpr size_t kInvalidCategoryIndex = static_cast<size_t>(-1);

constexpr bool StringsEqual(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The categories of one namespace with their state. `category_state` holds one byte per
// category, nonzero while a running recording enables it; `data_source_state` is nonzero while
// a recording runs at all. Both are written by the recorder and read without a lock.
class TrackEventCategoryRegistry {
  public:
    constexpr TrackEventCategoryRegistry(size_t category_count, const Category* categories,
                                         std::atomic<uint8_t>* category_state,
                                         std::atomic<uint8_t>* data_source_state)
        : mCategoryCount(category_count),
          mCategories(categories),
          mCategoryState(category_state),
          mDataSourceState(data_source_state) {}

    constexpr size_t category_count() const { return mCategoryCount; }
    constexpr const Category* GetCategory(size_t index) const { return &mCategories[index]; }
    std::atomic<uint8_t>* GetCategoryState(size_t index) const { return &mCategoryState[index]; }
    std::atomic<uint8_t>* GetDataSourceState() const { return mDataSourceState; }

    // At build time: the index of the category called `name`, or kInvalidCategoryIndex.
    constexpr size_t Find(const char* name) const {
        for (size_t i = 0; i < mCategoryCount; ++i) {
            if (StringsEqual(mCategories[i].name, name)) return i;
        }
        return kInvalidCategoryIndex;
    }

    constexpr bool ValidateCategories() const {
        for (size_t i = 0; i < mCategoryCount; ++i) {
            if (mCategories[i].name == nullptr || mCategories[i].name[0] == '\0') return false;
            for (size_t j = i + 1; j < mCategoryCount; ++j) {
                if (StringsEqual(mCategories[i].name, mCategories[j].name)) return false;
            }
        }
        return true;
    }

  private:
    const size_t mCategoryCount;
    const Category* const mCategories;
    std::atomic<uint8_t>* const mCategoryState;
    std::atomic<uint8_t>* const mDataSourceState;
};

}  // namespace internal
}  // namespace perfetto
