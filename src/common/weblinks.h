#pragma once

#include <QString>

// Every web address the program uses lives here.
namespace WebLinks {

// Base address of the maker's web server. It defaults to the program's data folder, which
// ships the files the server would serve (the virtual camera's demonstration video among
// them), so that they work offline; KADRIX_WEB_BASE overrides it (tests use a local server).
QString makerWebBase();

// The folder of the files that ship with the program (help pages, demonstration video) for a
// program in programFolder: "<prefix>/share/kadrix" beside an installed "<prefix>/bin",
// otherwise the program's own folder (a build tree, where the build puts them beside it).
QString dataFolderFor(const QString& programFolder);
// The data folder of this program.
QString dataFolder();

// The virtual camera's demonstration video, below the maker's web server.
QString demoVideoUrl();

// The pages of the Help menu and the About box. They ship with the program (the README and
// the docs folder beside it), so that help works without a connection.
QString productPageUrl();
QString videosUrl();
QString helpUrl();
QString exampleScriptsUrl();
QString commandServerHelpUrl();
QString contactUrl();

} // namespace WebLinks
