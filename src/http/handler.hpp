#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace morvek::http {

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace morvek::http
