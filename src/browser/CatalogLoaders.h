#pragma once

// The catalogue loaders of the object browser: each runs its queries on the browser's connection
// and hands every row over as a node description, at once, so that the nodes of the rows read
// before a failure stay in the tree. Called on the UI thread; failures of the data access
// propagate as EDbError.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browser/CatalogItems.h"

class TDbConnection;

// The tree's pictures, by their place in the image list.
enum TTreeImage : int {
    tiServer = 0,
    tiDatabase = 1,
    tiFolder = 2,
    tiFolderOpen = 3,
    tiTable = 4,
    tiColumn = 5,
    tiIndex = 6,
    tiConstraint = 7,
    tiDependent = 8,
    tiDependency = 9,
    tiTrigger = 10,
    tiView = 11,
    tiProcedure = 12,
    tiParameter = 13,
    tiFunction = 14,
    tiUserType = 15,
};

// A node to append: an object node comes with its folders, a folder shows its expand button
// before it has children.
struct TCatalogNode
{
    std::string Caption;
    int Image = tiServer;
    int SelectedImage = tiServer;
    TNodeRecord Record;
    bool Expandable = false;
    std::vector<TCatalogNode> Children;
};

// Receives the nodes of a loader, each to be appended after the ones already there.
using TNodeSink = std::function<void(TCatalogNode)>;

// The databases the login may use, each with its six folders.
void LoadDatabases(TDbConnection &connection, const TNodeSink &sink);

// Fills the folder that carries the record, by the record's class and kind. Markers and records
// of no folder load nothing.
void LoadFolder(TDbConnection &connection, const TNodeRecord &folder, const TNodeSink &sink);

void LoadUserTables(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName);
void LoadSystemTables(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName);
void LoadViews(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName);
void LoadProcedures(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName);
void LoadFunctions(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName);
void LoadUserTypes(TDbConnection &connection, const TNodeSink &sink, const std::string &DBName);

void LoadTableColumns(TDbConnection &connection,
                      const TNodeSink &sink,
                      const std::string &DBName,
                      std::int32_t ObjectID);
// The view's columns as running it describes them (no row is read).
void LoadViewColumns(TDbConnection &connection,
                     const TNodeSink &sink,
                     const std::string &DBName,
                     const std::string &OwnerName,
                     const std::string &ObjectName);
// Without statistics, hypothetical indexes and the indexes behind constraints.
void LoadTableIndexes(TDbConnection &connection,
                      const TNodeSink &sink,
                      const std::string &DBName,
                      std::int32_t ObjectID);
void LoadViewIndexes(TDbConnection &connection,
                     const TNodeSink &sink,
                     const std::string &DBName,
                     std::int32_t ObjectID);
void LoadConstraints(TDbConnection &connection,
                     const TNodeSink &sink,
                     const std::string &DBName,
                     std::int32_t ObjectID);
void LoadTriggers(TDbConnection &connection,
                  const TNodeSink &sink,
                  const std::string &DBName,
                  std::int32_t ObjectID);
// The objects depending on the object, then the objects it depends on.
void LoadDependencies(TDbConnection &connection,
                      const TNodeSink &sink,
                      const std::string &DBName,
                      std::int32_t ObjectID);
void LoadParameters(TDbConnection &connection,
                    const TNodeSink &sink,
                    const std::string &DBName,
                    const std::string &ObjectName,
                    const std::string &OwnerName);
