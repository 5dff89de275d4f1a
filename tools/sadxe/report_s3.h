// The `sadxe s3` report: what the boot changed and whether the boot-script replay on a reset
// machine restores it, as text for a person and as JSON.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/boot/s3_check.h"

namespace sadxe {

std::vector<std::string> S3ReportText(const sim::S3CheckResult& result);
nlohmann::ordered_json S3ReportJson(const sim::Board& board, const sim::S3CheckResult& result);

}  // namespace sadxe
