// The help pages: the frame the command Help opens on a topic's page, and
// the help request (F1) of the recorder's windows.
//
// Threads: main thread only.
#pragma once

#include <string>

class wxWindow;

// The command Help for a page topic: a new frame titled "Help", 400 x 600,
// with an HTML view of the topic's page (dvrHelpPage: the current
// language's, else the English one). Every call opens a frame of its own,
// which nobody keeps track of; the user closes it. Without a page: the
// message box "No help file could be found for %s." and 0. 1 when a page
// was shown.
int dvrShowHelp(const std::string& topic);

// Makes F1 anywhere in a top-level window a help request (the toolkit's help
// event), and a help request that nothing below answers issue "help <topic>".
void dvrBindHelpRequest(wxWindow* window, const std::string& topic);
