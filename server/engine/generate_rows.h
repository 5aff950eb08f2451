#pragma once

// generate_rows(N): N rows of benchmark data (id bigint, name nvarchar(40), amount
// decimal(12,2), created datetime, flag bit, with some NULLs), computed row by row so that
// nothing is materialised.

#include <cstdint>
#include <vector>

#include "engine_api.h"

struct sqlite3;

namespace qts {

void register_generate_rows(sqlite3 *db);

const std::vector<column_info> &generated_columns();
// Fills values (resized to 5) with row id (1-based).
void generated_row(std::int64_t id, std::vector<value> &values);

} // namespace qts
