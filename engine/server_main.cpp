// The server's main routine: builds the X model, runs the dispatch loop and tears the model down again, one
// generation after another until termination.
#include "server_main.h"

#include <cstdio>
#include <cstring>

#include "atoms.h"
#include "client.h"
#include "color_database.h"
#include "connection.h"
#include "cursor.h"
#include "dispatch.h"
#include "events.h"
#include "extension.h"
#include "font_requests.h"
#include "font_system.h"
#include "gc.h"
#include "heap.h"
#include "ini.h"
#include "input.h"
#include "log.h"
#include "message_pump.h"
#include "resource.h"
#include "screen.h"
#include "screen_setup.h"
#include "sprite.h"
#include "utilities.h"
#include "window.h"

// Each pass of ServerMain's loop is one generation: saver values and handlers are reset, the model
// is built, requests are dispatched and the model is torn down. The client array, the server
// client and the listeners are made in the first generation and reused later, while resources,
// atoms, screens, fonts and input are set up anew. The terminate bit in DispatchException ends
// both the dispatching and the outer loop, so the last generation is still torn down in full.
uint32_t ServerGeneration = 0;
uint32_t DispatchException = 0;
int ServerResetEnabled = 0;
char DisplayName[16] = "0";
int SavedArgc = 0;
char** SavedArgv = nullptr;
CursorRecord* RootCursor = nullptr;
WindowRecord** RootWindowTable = nullptr;

// Copied into the live saver variables at the start of a generation, so changes made by clients
// last until the next reset at most.
SaverDefaults DefaultSaverValues = {600000, 600000, 1, 1};
uint32_t SaverTimeout, SaverInterval, SaverBlanking, SaverExposures;

uint32_t ShellFlags = 0;
uint32_t EnabledTransports = 0;
char DefaultFontPath[1024] = "";
char DefaultFontName[256] = "fixed";
char CursorFontName[256] = "cursor";
int MultipleWindowMode = 0;

namespace {

constexpr unsigned kCannotOpenCursorFontText = 4005;
constexpr unsigned kCannotOpenDefaultFontText = 4010;
constexpr unsigned kRootCursorGlyphMultipleWindows = 68;

// Two unequal words handed to the input check before InitInput has run.
volatile uint32_t kNoInputYet[2] = {0, 1};

[[noreturn]] void FatalWithText(unsigned textId, const char* argument) {
  char format[256];
  char message[512];
  // If the text cannot be loaded, the format becomes a literal %s, so the message is just the font
  // name.
  if (MyLoadString(textId, format, sizeof format) <= 0) std::snprintf(format, sizeof format, "%s", "%s");
  // The format comes from our own string table and takes exactly one string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  std::snprintf(message, sizeof message, format, argument);
#pragma GCC diagnostic pop
  // Printed through %s because the finished message contains a name that may itself hold percent
  // signs.
  FatalServerError("%s", message);
}

void StartGeneration() {
  ++ServerGeneration;
  SaverTimeout = DefaultSaverValues.timeout;
  SaverInterval = DefaultSaverValues.interval;
  SaverBlanking = DefaultSaverValues.blanking;
  SaverExposures = DefaultSaverValues.exposures;
  ResetBlockWakeupHandlers();
  OsStartup();
}

void CreateClientTable() {
  // With the shell optimize flag no listeners are created here, and ServerMain skips closing them
  // under the same test.
  if (!(ShellFlags & kShellOptimize)) CreateListeners(EnabledTransports, 0);
  FillRequestVectors();
  ClientTable = static_cast<ClientRecord**>(Xalloc(kMaxClients * sizeof(ClientRecord*)));
  if (!ClientTable) FatalServerError("couldn't create client array");
  // Starts at 1 because BuildModel fills slot 0 right after this in the first generation, and
  // again in later ones.
  for (int i = 1; i < kMaxClients; ++i) ClientTable[i] = nullptr;
  ServerClient = static_cast<ClientRecord*>(Xalloc(sizeof(ClientRecord)));
  if (!ServerClient) FatalServerError("couldn't create server client");
  InitClientRecord(ServerClient, 0, nullptr);
}

// The order matters: later steps use what earlier ones set up, and nearly all failures are fatal,
// so there is no path that undoes a half-built model.
void BuildModel(int argc, char** argv) {
  if (ServerGeneration == 1)
    CreateClientTable();
  else
    ResetOsLayer();
  ClientTable[0] = ServerClient;
  ClientTableEnd = 1;
  // This also resets the resource type registry, so it has to precede the extensions and other
  // code that may register types.
  if (!InitClientResourceTable(ServerClient)) FatalServerError("couldn't init server resources");
  SetInputCheckWords(&kNoInputYet[0], &kNoInputYet[1]);

  OutputInfo.numScreens = 0;
  RootWindowTable = static_cast<WindowRecord**>(Xalloc(kMaxScreens * sizeof(WindowRecord*)));
  if (!RootWindowTable) FatalServerError("couldn't create root window table");
  // Clearing the first entry is enough for now, since CreateScreen clears the entry of the screen
  // it adds. Until the root window is built, code asking for the first root gets null.
  RootWindowTable[0] = nullptr;

  InitAtomTable();
  InitEventState();
  // Old private indices have to be forgotten before the new screens are created and reserve space
  // in their records.
  ResetPrivateIndices();
  ResetFontPrivateSlots();

  SetupOutput(&OutputInfo, argc, argv);
  if (OutputInfo.numScreens < 1) FatalServerError("no screens found");
  RegisterBuiltinExtensions(argc, argv);
  for (int i = 0; i < OutputInfo.numScreens; ++i) {
    if (!CreateScratchGCs(i)) FatalServerError("failed to create scratch GCs");
    if (!MakeDefaultStipple(i)) FatalServerError("failed to create default stipple");
    if (!BuildRootWindow(OutputInfo.screens[i])) FatalServerError("failed to create root window");
  }

  InitInput(argc, argv);
  if (StartInputDevices() != Success) FatalServerError("failed to initialize core devices");
  InitFontSystem(&EngineFontServices);
  // A bad font path is only logged, because the default font may still open; if that fails as
  // well, the server stops.
  if (SetFontPathFromString(DefaultFontPath) != Success)
    WriteLog("failed to set default font path '%s'", DefaultFontPath);
  if (!OpenServerDefaultFont(DefaultFontName)) FatalWithText(kCannotOpenDefaultFontText, DefaultFontName);
  RootCursor = OpenRootCursor(CursorFontName, MultipleWindowMode ? kRootCursorGlyphMultipleWindows : 0);
  if (!RootCursor) FatalWithText(kCannotOpenCursorFontText, CursorFontName);
  // A second loop, because the root windows are built before the fonts, while the root cursor can
  // be opened only after them.
  for (int i = 0; i < OutputInfo.numScreens; ++i) FinishRootWindow(RootWindowTable[i]);
  sysBusyCursorOff();
  InitPointerSprite(RootWindowTable[0]);
  if (!BuildConnectionSetup()) FatalServerError("could not create connection block info");
}

// DispatchLoop may return without ending the generation. With server reset off and no terminate
// bit, dispatching resumes on the same model.
void RunGeneration() {
  for (;;) {
    DispatchLoop();
    if (ServerResetEnabled || (DispatchException & kDispatchTerminate)) break;
    // Without server reset the model survives; only the display manager's session starts again.
    ResetXdmcp();
  }
}

void TearDownModel() {
  DrainMessageQueue();
  sysBusyCursorOn();
  CloseAllExtensions();
  // Resources go while the screens, root window table and font system still exist, as their delete
  // functions can refer to them.
  ReleaseAllResources();
  CloseAllInputDevices();
  // Counting down keeps numScreens equal to the number of records still listed. A screen's
  // shutdown routine runs before its record is freed, since both the routine and its argument come
  // from that record.
  for (int i = OutputInfo.numScreens - 1; i >= 0; --i) {
    ScreenRecord* screen = OutputInfo.screens[i];
    FreeScratchGCs(i);
    DropDefaultStipple(i);
    screen->ShutdownScreen(i, screen);
    FreeScreenRecord(screen);
    OutputInfo.screens[i] = nullptr;
    OutputInfo.numScreens = i;
  }
  Xdealloc(RootWindowTable);
  RootWindowTable = nullptr;
  // Only the pointer is cleared here; BuildModel opens a new cursor for the next generation.
  RootCursor = nullptr;
  ShutdownFontSystem();
}

}  // namespace

int ServerMain(int argc, char** argv) {
  sysBusyCursorOn();
  SavedArgc = argc;
  SavedArgv = argv;
  for (;;) {
    StartGeneration();
    BuildModel(argc, argv);
    RunGeneration();
    TearDownModel();
    // Tested after the teardown, so a request to exit does not skip the cleanup. Otherwise the
    // connection block is dropped and the color database reset before the next generation is
    // built.
    if (DispatchException & kDispatchTerminate) break;
    FreeConnectionSetup();
    ResetColorDatabase();
  }
  // The last generation's block is not needed once the run ends.
  FreeConnectionSetup();
  sysServerExitHook();
  FreeSpareBuffers();
  if (!(ShellFlags & kShellOptimize)) CloseListeners(EnabledTransports, 0);
  return 0;
}
