// A list of file names as the menus and senders pass them around.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr size_t FILE_NAME_MAX = 127;   // characters, without the terminating zero
inline constexpr size_t FILE_LIST_SLOTS = 64;  // the last slot always stays empty

class FileList {
public:
    static constexpr size_t CAPACITY = FILE_LIST_SLOTS - 1;

    // False when the list is full or the name does not fit; the list is unchanged then.
    bool add(const std::string& name) {
        if (names_.size() >= CAPACITY || name.empty() || name.size() > FILE_NAME_MAX) return false;
        names_.push_back(name);
        return true;
    }
    void clear() { names_.clear(); }
    size_t count() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    const std::string& operator[](size_t i) const { return names_[i]; }
    auto begin() const { return names_.begin(); }
    auto end() const { return names_.end(); }

private:
    std::vector<std::string> names_;
};
