#pragma once

// The T-SQL that builds the demo database: a small online shop.

#include <string>

namespace qts {

std::string demo_database_script();

} // namespace qts
