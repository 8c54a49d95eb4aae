# Who makes BLEVOX, as the packages and the Windows programs' version
# information name it: one vendor, and the licence's own copyright line.
# Included by win32/ for the programs' resources and by packaging/.
set(BLEVOX_VENDOR "BLEVOX")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BLEVOX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
