// The host and relay lists of the router manager written as JSON files: the rows in their
// current order with their session records (the relays with their peer connections), and the
// "Save to file..." flow that asks for the path and writes the file. GUI thread only.

#ifndef CLIENT_ROUTER_ROUTER_LIST_EXPORT_H
#define CLIENT_ROUTER_ROUTER_LIST_EXPORT_H

#include <QByteArray>

#include <functional>

class QTreeWidget;
class QWidget;

namespace client {

// {"hosts": [...]} of a tree of HostTreeItem rows.
QByteArray hostsToJson(const QTreeWidget* tree);
// {"relays": [...]} of a tree of RelayTreeItem rows.
QByteArray relaysToJson(const QTreeWidget* tree);

// Asks for a JSON file and writes |make_json|'s document to it, made after the dialog closes;
// failures are shown in a warning box over |parent|.
void saveListToFile(QWidget* parent, const std::function<QByteArray()>& make_json);

} // namespace client

#endif // CLIENT_ROUTER_ROUTER_LIST_EXPORT_H
