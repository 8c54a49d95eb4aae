#pragma once
// What assistive technology reads for the drive box.

class QAccessibleInterface;
class QObject;
class QString;

namespace blevox {

// The interface factory for DriveBox: a drop-down list whose name is its
// accessible name ("Drive") and whose value is the volume shown. The
// toolkit's own interface on Linux names a drop-down list by its value and
// leaves the real name to a label relation, so a screen reader says "/"
// where it should say "Drive".
QAccessibleInterface* DriveBoxAccessible(const QString& className, QObject* object);

}  // namespace blevox
