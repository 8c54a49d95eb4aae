// An empty program that succeeds without testing anything.
int main(){}
