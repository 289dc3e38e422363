#include "tool/tool.h"

int main(int argc, char** argv) { return vkz::run_tool(argc, argv); }
