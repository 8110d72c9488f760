// The monthly CFDI tables. The ERP keeps one DBF table of tax documents per
// month, named "cfdi" and four digits (cfdi0324); the MySQL mirror keeps them
// all in the one table `cfdi`, the ERP receives their rows through a call of
// their own, and schema reconciliation never creates them. Every module asks
// this one check, which matches the whole name.
#pragma once

#include <string_view>

namespace zurt {

// True for a whole table name made of "cfdi" and exactly four ASCII digits,
// nothing before or after (the pattern \Acfdi[0-9]{4}\z).
bool IsCfdiMensual(std::string_view table);

}  // namespace zurt
