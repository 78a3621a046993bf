// Where the settings and options go that the Windows-only subsystems act on (desktop shell, GDI back end,
// Windows fonts, Program Starter). The portable layer cannot call them by name, so each subsystem installs
// its receivers here at start-up, before the command line is parsed; until then they do nothing.
#pragma once

struct ServerSettings;

struct SettingsReceiverTable {
  void (*ApplyShellFiles)(const char* privateDir, const char* programStarter, const char* copyAreaTool,
                          const char* oldAppName);
  void (*ApplyHardPlanes)(int planes);
  void (*ApplyDesktopSettings)(const ServerSettings& settings, bool multipleWindowMode);
  void (*ApplyBackEndSettings)(const ServerSettings& settings);
  void (*ApplyWindowsFontSettings)(const ServerSettings& settings);
  void (*ApplyChangedSettings)(const ServerSettings& edited, const ServerSettings& fresh, bool configurationRun);
  void (*RebuildProgramStarterMenu)();
  void (*ApplyDefaultVisualClass)(int visualClass);
  void (*ApplyMonitorResolution)(int dotsPerInch);
};

// The table in force; never null.
extern const SettingsReceiverTable* SettingsReceivers;
// Installs a table (null: the do-nothing one) and returns the previous one.
const SettingsReceiverTable* SetSettingsReceivers(const SettingsReceiverTable* table);
