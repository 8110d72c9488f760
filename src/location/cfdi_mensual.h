// The monthly CFDI tables. The ERP keeps one DBF table per month of tax
// documents, named "cfdi" and four digits (cfdi0324); the MySQL mirror keeps
// them all in one table `cfdi`, and the ERP receives them through a call of
// their own. Both the MySQL applier and the ERP bridge recognise them with
// this one pattern, matched against the whole table name.
#pragma once

#include <regex>
#include <string>

namespace zurt {

// "cfdi" followed by exactly four ASCII digits, nothing before or after.
// Use with std::regex_match (whole-text match).
extern const std::regex regexCfdiMensual;

// True when `table` is a monthly CFDI table name.
bool IsCfdiMensual(const std::string& table);

}  // namespace zurt
