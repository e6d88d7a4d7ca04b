#pragma once

#include <nlohmann/json.hpp>

// The JSON type's member functions are compiled once, in JsonInstance.cpp, instead of again in
// every file that uses them: most of a file's build time went into those copies.
extern template class nlohmann::basic_json<>;
