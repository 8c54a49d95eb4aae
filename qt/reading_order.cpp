#include "reading_order.hpp"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace blevox {

QCollator ReadingCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

void InReadingOrder(std::vector<std::string>& names)
{
    // One key a name, made once: comparing keys is a byte compare, which a
    // folder of a hundred thousand models needs.
    const QCollator collator = ReadingCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(names.size());
    for (const std::string& name : names)
        keys.push_back(collator.sortKey(QFile::decodeName(QByteArray::fromStdString(name))));
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int by = keys[a].compare(keys[b]);
        return by != 0 ? by < 0 : names[a] < names[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (std::size_t i : order) sorted.push_back(std::move(names[i]));
    names = std::move(sorted);
}

}  // namespace blevox
