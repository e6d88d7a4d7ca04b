#pragma once

#include "platform/BundleInfo.h"

namespace morvane {

// Random (version 4) UUIDs from libuuid.
class UuidIds : public IdSource {
public:
    std::string uuid() override;
};

} // namespace morvane
