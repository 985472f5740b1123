// A module's resources as C++ tables: string table, icons and dialog templates, found by the module's handle.
//
// A module (program or library) defines its tables in one source file and
// publishes them once with MODULE_RESOURCES_EXPORT:
//
//   static const RESOURCE_STRING strings[] = {{104, TEXT("colortune")}};
//   static const DLGITEMTEMPLATE mainItems[] = {
//       {TEXT("BUTTON"), TEXT("OK"), IDOK, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 0, 35, 195, 50, 14},
//   };
//   static const DLGTEMPLATE mainDialog = {
//       DS_SETFONT | WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, dim(mainItems), 0, 0, 277, 225,
//       TEXT("colortune"), 8, TEXT("MS Shell Dlg"), mainItems};
//   static const RESOURCE_DIALOG dialogs[] = {{102, &mainDialog}};
//   MODULE_RESOURCES_EXPORT = {RESOURCE_LIST(strings), RESOURCE_LIST_NONE, RESOURCE_LIST(dialogs)};
//
// FindResource/LoadResource give the DLGTEMPLATE's address for RT_DIALOG;
// LoadString, LoadIcon and LoadImage read the other tables.
#pragma once

#include <winuser.h>

// One picture of an icon: rows of characters, each a pixel, with a palette
// "c=RRGGBB ..." naming the colour of each character; '.' is transparent.
typedef struct ICON_IMAGE {
    int width;
    int height;
    const char *const *rows;
    const char *palette;
} ICON_IMAGE;

typedef struct RESOURCE_STRING {
    UINT id;
    LPCWSTR text;
} RESOURCE_STRING;

// An icon group: its pictures in several sizes; a load picks the closest.
typedef struct RESOURCE_ICON {
    UINT id;
    const ICON_IMAGE *images;
    UINT imageCount;
} RESOURCE_ICON;

typedef struct RESOURCE_DIALOG {
    UINT id;
    const DLGTEMPLATE *dialog;
} RESOURCE_DIALOG;

typedef struct MODULE_RESOURCES {
    const RESOURCE_STRING *strings;
    UINT stringCount;
    const RESOURCE_ICON *icons;
    UINT iconCount;
    const RESOURCE_DIALOG *dialogs;
    UINT dialogCount;
} MODULE_RESOURCES;

#define RESOURCE_LIST(a) a, UINT(sizeof(a) / sizeof((a)[0]))
#define RESOURCE_LIST_NONE nullptr, 0

// The symbol the window system finds a module's tables by.
#define MODULE_RESOURCES_SYMBOL "PxaModuleResources"
#define MODULE_RESOURCES_EXPORT \
    extern "C" __attribute__((visibility("default"))) const MODULE_RESOURCES PxaModuleResources; \
    extern "C" const MODULE_RESOURCES PxaModuleResources
