#pragma once

#include <string>
#include <vector>

// The game layer's entry: its start-up and shutdown around the framework's.
class Client
{
public:
    // Registers the game's script API, reads the setup file, resets the session and starts
    // the asset managers.
    void init(std::vector<std::string>& args);
    // Releases the session and the asset managers, then the setup file's fonts.
    void terminate();

    static void registerLuaFunctions();
};

extern Client g_client;
