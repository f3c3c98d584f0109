http {
  port = 
  auth { app-key = "k"
}
"unterminated
/* open