# placeholder
app-name = Vantrel
