#include "platform/Json.h"

template class nlohmann::basic_json<>;
