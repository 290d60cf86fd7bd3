// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A service's answer as it is shown in a problem text: one line, short, secrets blanked.
#include <string>
#include <vector>

#include "publishing/http_client.h"

namespace vadrel::publishing {

std::string serviceAnswer(const HttpResponse& response, const std::vector<std::string>& secrets);

}  // namespace vadrel::publishing
