// Keeps the pure-logic library non-empty before its first module lands.
namespace app_pure {
int library_anchor = 0;
}
