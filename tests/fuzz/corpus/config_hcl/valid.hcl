http {
  port = 8080
  timeout = "5s"
  auth {
    app-key = "k"
  }
}
db "main" {
  hosts = ["a", "b"]
  on = true
  ratio = 0.5
}
# comment
// comment
/* block */
text = <<EOF
heredoc
EOF
num = 0x10
