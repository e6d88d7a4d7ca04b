#include "platform/linux/UuidIds.h"

#include <uuid/uuid.h>

namespace morvane {

std::string UuidIds::uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_upper(raw, text);
    return text;
}

} // namespace morvane
