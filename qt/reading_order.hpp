#pragma once
// The order the lists show names in on Linux: the user's language, digits
// by their value.

#include <QCollator>

#include <string>
#include <vector>

namespace blevox {

// The collator of the user's locale, case aside and numbers by value
// ("wing2" before "wing10"). The C locale names no language: it gets the
// common order that English also uses, not the order of the bytes.
QCollator ReadingCollator();

// Sorts names, as the file system has them (bytes, UTF-8 as a rule), the
// way the user reads them; names the collator holds equal keep the order
// of their bytes, so the order is total.
void InReadingOrder(std::vector<std::string>& names);

}  // namespace blevox
